// The DOS I/O manager: the ext2 library's block device over the BIOS disk services.
#pragma once

#include <ext2fs/ext2fs.h>

extern io_manager dos_io_manager;
