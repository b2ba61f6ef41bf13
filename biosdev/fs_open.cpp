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
    // The library stores null through ret_fs on a failure; the caller's
    // variable keeps its value then.
    ext2_filsys fs = nullptr;
    errcode_t err = ext2fs_open2(name, nullptr, flags, superblock, block_size, manager, &fs);
    if (err == 0)
        *ret_fs = fs;
    return err;
}

}  // namespace biosdev
