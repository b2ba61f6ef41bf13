// The walk over the primary and extended partition tables of a hard disk.
#pragma once

#include <cstdint>

constexpr int MAX_PARTITIONS = 16;

// One slot of the table: slots 0-3 the primary entries, 4-15 the logical
// partitions in chain order.
struct partition_entry {
    uint32_t start;    // absolute first sector; 0 in an empty slot
    uint32_t length;   // in sectors
    int32_t extended;  // 1 for a primary entry of type 0x05
    uint16_t type;     // of a primary entry; 0 in every logical slot
};

// Fills table (MAX_PARTITIONS slots) from the partition tables of drive.
// 0, ERR_PARTITIONS for a missing signature, or the BIOS status of a read.
int read_partitions(int drive, partition_entry *table);
