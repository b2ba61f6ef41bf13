// The QVCWD volume specification and the current directory it sets.
#pragma once

#include <cstdint>

// The directory from which relative ext2 path names are resolved.
extern uint32_t cwd_inode;
