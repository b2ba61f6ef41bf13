// The file-system open with the default device.
#pragma once

#include <ext2fs/ext2fs.h>

namespace biosdev {

// The library's ext2fs_open, but a null name takes the device from QVDEV,
// or "/dev/sdb2" when QVDEV is not set.
errcode_t ext2fs_open(const char *name, int flags, int superblock, unsigned int block_size,
                      io_manager manager, ext2_filsys *ret_fs);

}  // namespace biosdev
