// The file-system open with the default device.
#include "biosdev/fs_open.h"

#include <cstdlib>

namespace biosdev {

errcode_t ext2fs_open(const char *name, int flags, int superblock, unsigned int block_size,
                      io_manager manager, ext2_filsys *ret_fs)
{
    if (!name) {
        name = getenv("QVDEV");
        if (!name)
            name = "/dev/sdb2";
    }
    return ext2fs_open2(name, nullptr, flags, superblock, block_size, manager, ret_fs);
}

}  // namespace biosdev
