// The DOS I/O manager: the ext2 library's block device over the BIOS disk services.
#pragma once

#include <ext2fs/ext2fs.h>

#include <cstdint>

// Values of dos_partition.slot besides the primary entries 0-3.
constexpr uint8_t DOS_SLOT_ANY = 255;    // the name gives no partition: first 0x83 entry
constexpr uint8_t DOS_SLOT_EMPTY = 254;  // the entry named was empty
constexpr uint8_t DOS_SLOT_SWAP = 253;   // the entry named was a swap partition

// dos_error_class: what the latest classified failure was.
constexpr int DOS_ERR_NAME = 1;         // name refused, or its device kind unknown
constexpr int DOS_ERR_BIOS = 2;         // a BIOS call failed, or could not be made
constexpr int DOS_ERR_UNSUPPORTED = 3;  // not a hard disk
constexpr int DOS_ERR_NO_EXT2 = 4;      // no 0x83 entry where the name needs one
constexpr int DOS_ERR_EMPTY = 5;        // the entry named is empty
constexpr int DOS_ERR_SWAP = 6;         // the entry named is a swap partition

// One opened device name: its drive, primary partition and drive geometry.
struct dos_partition {
    char *name;          // the whole name as opened; the cache key
    uint8_t drive;       // BIOS drive number
    uint32_t start;      // absolute first sector, from the entry's CHS bytes
    uint32_t length;     // sectors, from the entry; not consulted
    uint8_t slot;        // primary entry 0-3, or a DOS_SLOT_* value
    uint16_t cylinders;  // not consulted
    uint16_t heads;
    uint16_t sectors;    // per track
};

struct dos_chs {
    uint16_t cylinder;
    uint16_t head;
    uint16_t sector;  // counted from 1
    uint16_t offset;  // byte within the sector; not used by the read
};

// Every record ever opened, in order of insertion; never released.
extern dos_partition **dos_partition_cache;
extern uint16_t dos_partition_count;
extern dos_partition *dos_current_partition;

// The latest BIOS call's whole result, and the latest failure's class.
extern int dos_bios_status;
extern int dos_error_class;

extern io_manager dos_io_manager;

// Maps name ("/dev/sdb2") to a BIOS drive and primary partition and
// returns a channel over it.
errcode_t dos_open(const char *name, int flags, io_channel *channel);
// The 0x83 entry among the four at entries that slot asks for, or null;
// slot takes the index found, or DOS_SLOT_EMPTY / DOS_SLOT_SWAP.
const unsigned char *dos_find_partition(const unsigned char *entries, uint8_t *slot);
io_channel dos_new_channel(dos_partition *partition);

errcode_t dos_read_blk(io_channel channel, unsigned long block, int count, void *data);
void dos_offset_to_chs(uint64_t offset, dos_chs *chs, const dos_partition *partition);
errcode_t dos_set_blksize(io_channel channel, int blksize);
errcode_t dos_write_blk(io_channel channel, unsigned long block, int count, const void *data);
errcode_t dos_flush(io_channel channel);
errcode_t dos_close(io_channel channel);
