// Partition sectors written by hand on a scripted disk, and the reads it saw.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/biosdisk.h"
#include "platform/scripted_disk.h"

// Entry i of a partition sector: its type, first sector and sector count.
inline void put_entry(unsigned char *sector, int i, uint8_t type, uint32_t first, uint32_t count)
{
    unsigned char *e = sector + 446 + 16 * i;
    e[4] = type;
    for (int b = 0; b < 4; b++) {
        e[8 + b] = static_cast<unsigned char>(first >> (8 * b));
        e[12 + b] = static_cast<unsigned char>(count >> (8 * b));
    }
}

inline void sign(unsigned char *sector)
{
    sector[510] = 0x55;
    sector[511] = 0xAA;
}

// The ext2 superblock magic of a partition that starts at start.
inline void ext2_magic(scripted_disk &d, uint32_t start)
{
    d.sector(start + 2)[56] = 0x53;
    d.sector(start + 2)[57] = 0xEF;
}

// The absolute sectors the BIOS was asked to read, in order (63 x 255).
inline std::vector<uint32_t> sectors_read(const scripted_disk &d)
{
    std::vector<uint32_t> v;
    for (const bios_call &c : d.calls)
        if (c.cmd == BIOS_CMD_READ)
            v.push_back((static_cast<uint32_t>(c.track) * 255 + c.head) * 63 + c.sector - 1);
    return v;
}
