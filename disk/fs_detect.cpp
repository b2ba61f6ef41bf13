// File-system detection in a partition, by type code and by signature.
#include "disk/fs_detect.h"

#include <cstring>

#include "disk/partition_format.h"
#include "disk/sector_io.h"

namespace {

// The ext2 superblock begins at partition byte 1024; its magic at byte 56.
constexpr int EXT2_MAGIC_SECTOR = 2;
constexpr int EXT2_MAGIC_OFFSET = 56;
constexpr uint16_t EXT2_MAGIC = 0xEF53;

// The old swap signature ends the partition's first 4096 bytes.
constexpr int SWAP_SECTOR = 7;
constexpr char SWAP_SIGNATURE[] = "SWAP-SPACE";
constexpr int SWAP_SIGNATURE_LEN = sizeof SWAP_SIGNATURE - 1;
constexpr int SWAP_OFFSET = SECTOR_SIZE - SWAP_SIGNATURE_LEN;

unsigned char probe_buf[SECTOR_SIZE];

int probe(int drive, int start, int k)
{
    uint32_t sector = static_cast<uint32_t>(start) + static_cast<uint32_t>(k);
    return read_sectors(drive, static_cast<int32_t>(sector), 1, probe_buf);
}

}  // namespace

int classify_partition(int drive, uint16_t type, int start)
{
    if (type == PART_TYPE_SWAP)
        return FS_SWAP;
    if (type == PART_TYPE_FAT)
        return FS_FAT;

    // Only to fail on a partition whose first sector cannot be read.
    int status = probe(drive, start, 0);
    if (status != 0)
        return -status;

    status = probe(drive, start, EXT2_MAGIC_SECTOR);
    if (status != 0)
        return -status;
    if (get_le16(probe_buf + EXT2_MAGIC_OFFSET) == EXT2_MAGIC)
        return FS_EXT2;

    status = probe(drive, start, SWAP_SECTOR);
    if (status != 0)
        return -status;
    if (memcmp(probe_buf + SWAP_OFFSET, SWAP_SIGNATURE, SWAP_SIGNATURE_LEN) == 0)
        return FS_SWAP;
    return FS_UNKNOWN;
}
