// The walk over the primary and extended partition tables of a hard disk.
#include "disk/partition_walk.h"

#include <cstring>

#include "disk/error_texts.h"
#include "disk/partition_format.h"
#include "disk/sector_io.h"

namespace {

constexpr int PRIMARY_SLOTS = 4;

unsigned char mbr_buf[SECTOR_SIZE];
unsigned char ebr_buf[SECTOR_SIZE];

int read_one(int drive, uint32_t sector, unsigned char *buf)
{
    return read_sectors(drive, static_cast<int32_t>(sector), 1, buf);
}

}  // namespace

// An EBR chain has two address bases: the logical partition in entry 0
// counts from the EBR's own sector, while the link in entry 1 counts from
// the extended partition's first sector, where the first EBR lies.
int read_partitions(int drive, partition_entry *table)
{
    int status = read_one(drive, 0, mbr_buf);
    if (status != 0)
        return status;
    if (!part_signature_ok(mbr_buf))
        return ERR_PARTITIONS;

    memset(table, 0, MAX_PARTITIONS * sizeof *table);
    for (int i = 0; i < PRIMARY_SLOTS; i++) {
        const unsigned char *e = part_entry(mbr_buf, i);
        if (e[PE_TYPE] == PART_TYPE_EMPTY)
            continue;
        table[i].start = get_le32(e + PE_FIRST_SECTOR);
        table[i].length = get_le32(e + PE_SECTOR_COUNT);
        table[i].extended = e[PE_TYPE] == PART_TYPE_EXTENDED;
        table[i].type = e[PE_TYPE];
    }

    int n = PRIMARY_SLOTS;
    for (int j = 0; j < PRIMARY_SLOTS; j++) {
        const unsigned char *e = part_entry(mbr_buf, j);
        if (e[PE_TYPE] != PART_TYPE_EXTENDED)
            continue;
        uint32_t base = get_le32(e + PE_FIRST_SECTOR);
        uint32_t ebr = base;
        // A chain that leads back to itself ends when the table is full.
        for (;;) {
            if (n == MAX_PARTITIONS)
                return 0;
            status = read_one(drive, ebr, ebr_buf);
            if (status != 0)
                return status;
            if (!part_signature_ok(ebr_buf))
                return ERR_PARTITIONS;
            const unsigned char *logical = part_entry(ebr_buf, 0);
            table[n].start = ebr + get_le32(logical + PE_FIRST_SECTOR);
            table[n].length = get_le32(logical + PE_SECTOR_COUNT);
            n++;
            const unsigned char *link = part_entry(ebr_buf, 1);
            if (link[PE_TYPE] != PART_TYPE_EXTENDED)
                break;
            ebr = base + get_le32(link + PE_FIRST_SECTOR);
        }
    }
    return 0;
}
