// File-system detection in a partition, by type code and by signature.
#pragma once

#include <cstdint>

constexpr int FS_UNKNOWN = 0;
constexpr int FS_EXT2 = 1;
constexpr int FS_FAT = 2;
constexpr int FS_SWAP = 3;

// The class of the partition of the given type code that begins at absolute
// sector start on drive, or minus the BIOS status of a failed read.
int classify_partition(int drive, uint16_t type, int start);
