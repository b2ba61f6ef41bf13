// The QVCWD volume specification and the current directory it sets.
#include "disk/volume_spec.h"

#include <ext2fs/ext2_fs.h>

// Until a volume specification says otherwise, the root directory.
uint32_t cwd_inode = EXT2_ROOT_INO;
