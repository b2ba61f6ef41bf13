// The QVCWD volume (a drive, a partition, a directory) and the current
// directory it sets.
#pragma once

#include <cstdint>

// The directory from which relative ext2 path names are resolved.
extern uint32_t cwd_inode;

// Reads QVCWD ("disk:partition[:inode]", decimal) and finds its ext2
// partition: 0, or an error code for fatal_error.  Sets cwd_inode once the
// value is well formed; start and length only on success.
int parse_cwd(int32_t *drive, uint32_t *start, uint32_t *length);
