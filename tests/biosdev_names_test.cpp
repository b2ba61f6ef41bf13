// The DOS I/O manager's open: device names, partition choice and the cache,
// over a scripted disk with a hand-made master boot record.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "biosdev/dos_io.h"
#include "disk/partition_format.h"
#include "platform/biosdisk.h"
#include "platform/dos_errno.h"
#include "platform/scripted_disk.h"
#include "tests/support/dos_cache.h"

namespace {

// A disk whose MBR holds entries of the given types, each starting at
// cylinder 0, head 1, sector 1; no signature, which the open does not test.
struct mbr_disk {
    // The constructor hands its address to biosdisk_use_script, so this object has to stay where
    // it was built for as long as it lives.
    scripted_disk disk;
    explicit mbr_disk(std::array<uint8_t, 4> types)
    {
        // With 16 heads and 63 sectors per track, head 1, sector 1 of cylinder 0 is absolute
        // sector (0 * 16 + 1) * 63 + 1 - 1 = 63, the start the table test expects.
        disk.heads = 16;
        disk.sectors = 63;
        // sector(0) grows the empty disk by one zeroed sector, so the bytes not set below, the
        // start cylinder among them, read as 0.
        unsigned char *mbr = disk.sector(0);
        for (int i = 0; i < 4; i++) {
            unsigned char *e = mbr + PART_TABLE_OFFSET + i * PART_ENTRY_SIZE;
            e[PE_START_HEAD] = 1;
            e[PE_START_SECTOR] = 1;
            e[PE_TYPE] = types[i];
        }
        // The script is served by pointer, not copied: a test may go on changing d.disk after this
        // and the next BIOS call sees the change.
        biosdisk_use_script(&disk);
    }
    // Gives the host's disks back before the member disk is destroyed, also when a failed ASSERT
    // leaves the test early.
    ~mbr_disk() { biosdisk_use_script(nullptr); }
};

// A success has to leave this value alone, so an open that sets the class without failing shows up
// as a mismatch.
constexpr int NOT_WRITTEN = 99;  // dos_error_class before each open

struct name_case {
    const char *name;
    std::array<uint8_t, 4> types;
    errcode_t result;
    int error_class;
    int drive;    // as the BIOS calls or the record show it; -1: no BIOS call
    // Counts from 0, while the digit in a device name counts from 1: "/dev/sdA3" is slot 2.
    int slot;     // of the cached record; -1: none cached
};

// Runs each name against its own partition table and checks the result, the BIOS traffic, the
// cache and the new channel. The drive follows the letter after the two-character prefix: 'b'
// gives 0x81, and 'z' gives 0x80 + 25 = 0x99.
TEST(BiosdevNames, Table)
{
    // The first Linux entry (0x83) is slot 1, not slot 0, so a name with no number, or with 0,
    // shows that the open searches by type: "/dev/sda" has to land on slot 1.
    const std::array<uint8_t, 4> mixed = {0x07, 0x83, 0x83, 0x00};
    const std::array<uint8_t, 4> linux4 = {0x83, 0x83, 0x83, 0x83};
    // A failing name may stand here more than once, as "/dev/sda3" does, because a failure caches
    // nothing and the next open reads the table again.
    const name_case cases[] = {
        {"/dev/sdb2", mixed, 0, NOT_WRITTEN, 0x81, 1},
        {"/dev/hdb2", mixed, 0, NOT_WRITTEN, 0x81, 1},
        {"/dev/sxb2", mixed, 0, NOT_WRITTEN, 0x81, 1},
        {"/dev/sda", mixed, 0, NOT_WRITTEN, 0x80, 1},
        {"/dev/hdc0", mixed, 0, NOT_WRITTEN, 0x82, 1},
        {"/dev/sdA3", mixed, 0, NOT_WRITTEN, 0x80, 2},
        {"/dev/hdz4", linux4, 0, NOT_WRITTEN, 0x99, 3},
        {"/dev/sdax", linux4, 0, NOT_WRITTEN, 0x80, 0},
        {"/dev/sday", mixed, DOS_ENODEV, DOS_ERR_NO_EXT2, 0x80, -1},
        {"/dev/sdb1", mixed, DOS_ENODEV, DOS_ERR_NO_EXT2, 0x81, -1},
        {"/dev/hda", {0x07, 0x82, 0x00, 0x05}, DOS_ENODEV, DOS_ERR_NO_EXT2, 0x80, -1},
        {"/dev/sda3", {0x07, 0x83, 0x00, 0x00}, DOS_ENODEV, DOS_ERR_EMPTY, 0x80, -1},
        {"/dev/sda3", {0x07, 0x83, 0x82, 0x00}, DOS_ENODEV, DOS_ERR_SWAP, 0x80, -1},
        {"/dev/sda3", {0x07, 0x83, 0x07, 0x00}, DOS_ENODEV, DOS_ERR_NO_EXT2, 0x80, -1},
        {"/dev/sda5", linux4, DOS_ENODEV, DOS_ERR_NO_EXT2, 0x80, -1},
        {"/dev/sda9", linux4, DOS_ENODEV, DOS_ERR_NO_EXT2, 0x80, -1},
        {"/dev/fd0", linux4, DOS_EINVAL, DOS_ERR_UNSUPPORTED, -1, -1},
        {"/dev/sd01", linux4, DOS_EINVAL, DOS_ERR_UNSUPPORTED, -1, -1},
        {"/dev/sd", linux4, DOS_EINVAL, DOS_ERR_UNSUPPORTED, -1, -1},
        {"/dev/s", linux4, DOS_EINVAL, DOS_ERR_UNSUPPORTED, -1, -1},
        {"/dev/", linux4, DOS_ENODEV, DOS_ERR_NAME, -1, -1},
        {"/dev/xda1", linux4, DOS_ENODEV, DOS_ERR_NAME, -1, -1},
        {"/dev/Sda1", linux4, DOS_ENODEV, DOS_ERR_NAME, -1, -1},
        {"sdb2", linux4, EXT2_ET_BAD_DEVICE_NAME, DOS_ERR_NAME, -1, -1},
        {"/mnt/sdb2", linux4, EXT2_ET_BAD_DEVICE_NAME, DOS_ERR_NAME, -1, -1},
        {"/dev/x/sdb2", linux4, EXT2_ET_BAD_DEVICE_NAME, DOS_ERR_NAME, -1, -1},
        {"/DEV/sdb2", linux4, EXT2_ET_BAD_DEVICE_NAME, DOS_ERR_NAME, -1, -1},
        {"", linux4, EXT2_ET_BAD_DEVICE_NAME, DOS_ERR_NAME, -1, -1},
        {nullptr, linux4, EXT2_ET_BAD_DEVICE_NAME, DOS_ERR_NAME, -1, -1},
    };
    // Successes are cached: each name that opens stands once in the table.
    fresh_dos_cache cache;
    for (const name_case &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        // A new disk for each case starts with an empty call list, so the counts below belong to
        // this one open.
        mbr_disk d(c.types);
        // std::string cannot be built from a null pointer, so the null case gets an empty string
        // here and passes nullptr to dos_open itself.
        std::string name = c.name ? c.name : "";
        unsigned count = dos_partition_count;
        dos_error_class = NOT_WRITTEN;
        // A value that is neither null nor a real channel, and is only compared: a failed open
        // must not store even a null through the pointer.
        auto *untouched = reinterpret_cast<io_channel>(0x1);
        io_channel channel = untouched;

        EXPECT_EQ(dos_open(c.name ? name.c_str() : nullptr, 0, &channel), c.result);
        EXPECT_EQ(dos_error_class, c.error_class);
        // The open got this copy's buffer, so a parser that cut or changed the caller's name in
        // place would be caught here.
        if (c.name) {
            EXPECT_EQ(name, c.name);
        }
        // Names refused by their spelling alone must be turned down before any disk access.
        if (c.drive < 0) {
            EXPECT_TRUE(d.disk.calls.empty());
        } else {
            ASSERT_EQ(d.disk.calls.size(), 2u);  // geometry, then the MBR
            EXPECT_EQ(d.disk.calls[0].cmd, BIOS_CMD_PARAMS);
            EXPECT_EQ(d.disk.calls[1].cmd, BIOS_CMD_READ);
            for (const bios_call &call : d.disk.calls)
                EXPECT_EQ(call.drive, c.drive);
            const bios_call &mbr = d.disk.calls[1];  // cylinder 0, head 0, sector 1
            EXPECT_EQ(mbr.track, 0);
            EXPECT_EQ(mbr.head, 0);
            EXPECT_EQ(mbr.sector, 1);
            EXPECT_EQ(mbr.count, 1);
        }
        if (c.result != 0) {
            EXPECT_EQ(channel, untouched);
            EXPECT_EQ(dos_partition_count, count);
            continue;
        }
        // ASSERT, not EXPECT: the next line reads index count, which exists only if the open added
        // a record.
        ASSERT_EQ(dos_partition_count, count + 1);
        dos_partition *p = dos_partition_cache[count];
        EXPECT_EQ(dos_current_partition, p);
        EXPECT_STREQ(p->name, c.name);
        EXPECT_EQ(p->drive, c.drive);
        EXPECT_EQ(p->slot, c.slot);
        EXPECT_EQ(p->heads, 16);
        EXPECT_EQ(p->sectors, 63);
        EXPECT_EQ(p->start, 63u);  // cylinder 0, head 1, sector 1

        ASSERT_NE(channel, nullptr);
        EXPECT_EQ(channel->magic, EXT2_ET_MAGIC_IO_CHANNEL);
        EXPECT_EQ(channel->manager, dos_io_manager);
        EXPECT_STREQ(channel->name, c.name);
        // Compares addresses, not text: the channel's name and the record's must be separate
        // storage, since the record outlives the channel.
        EXPECT_NE(channel->name, p->name);
        EXPECT_EQ(channel->block_size, 1024);
        EXPECT_EQ(channel->private_data, p);
        EXPECT_EQ(channel->read_error, nullptr);
        EXPECT_EQ(channel->write_error, nullptr);
        EXPECT_EQ(channel->refcount, 0);
        EXPECT_EQ(channel->flags, 0);
        EXPECT_EQ(channel->app_data, nullptr);
        EXPECT_EQ(dos_close(channel), 0);
    }
}

// Pins the manager's function table. The null entries matter as much as the set ones: without
// read_blk64 the library's io_channel_read_blk64 falls back to read_blk for block numbers that fit
// 32 bits.
TEST(BiosdevNames, ManagerRecord)
{
    EXPECT_EQ(dos_io_manager->magic, EXT2_ET_MAGIC_IO_MANAGER);
    EXPECT_STREQ(dos_io_manager->name, "DOS I/O Manager");
    EXPECT_EQ(dos_io_manager->open, dos_open);
    EXPECT_EQ(dos_io_manager->close, dos_close);
    EXPECT_EQ(dos_io_manager->set_blksize, dos_set_blksize);
    EXPECT_EQ(dos_io_manager->read_blk, dos_read_blk);
    EXPECT_EQ(dos_io_manager->write_blk, dos_write_blk);
    EXPECT_EQ(dos_io_manager->flush, dos_flush);
    EXPECT_EQ(dos_io_manager->write_byte, nullptr);
    EXPECT_EQ(dos_io_manager->set_option, nullptr);
    EXPECT_EQ(dos_io_manager->get_stats, nullptr);
    EXPECT_EQ(dos_io_manager->read_blk64, nullptr);
    EXPECT_EQ(dos_io_manager->write_blk64, nullptr);
    EXPECT_EQ(dos_io_manager->discard, nullptr);
    EXPECT_EQ(dos_io_manager->cache_readahead, nullptr);
    EXPECT_EQ(dos_io_manager->zeroout, nullptr);
}

// A name opened again costs no BIOS call and shares the record; a closed
// channel's record stays; names that differ only in the unread second
// character are separate records.
TEST(BiosdevNames, Cache)
{
    fresh_dos_cache cache;
    mbr_disk d({0x07, 0x83, 0x83, 0x00});
    io_channel first = nullptr, second = nullptr;
    ASSERT_EQ(dos_open("/dev/sdb2", 0, &first), 0);
    EXPECT_EQ(d.disk.calls.size(), 2u);
    // Changes only the first channel, so that the 1024 seen on the second shows that the block
    // size belongs to the channel and not to the shared record.
    dos_set_blksize(first, 4096);
    ASSERT_EQ(dos_open("/dev/sdb2", 0, &second), 0);
    EXPECT_EQ(d.disk.calls.size(), 2u);
    EXPECT_EQ(dos_partition_count, 1);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->private_data, first->private_data);
    EXPECT_EQ(second->block_size, 1024);
    // Kept to compare after both channels are closed: the reopened name must find this very
    // record, not an equal new one.
    dos_partition *record = dos_current_partition;

    dos_close(first);
    dos_close(second);
    ASSERT_EQ(dos_open("/dev/sdb2", 0, &first), 0);
    EXPECT_EQ(d.disk.calls.size(), 2u);
    EXPECT_EQ(first->private_data, record);
    EXPECT_EQ(first->block_size, 1024);
    dos_close(first);

    ASSERT_EQ(dos_open("/dev/hdb2", 0, &first), 0);
    ASSERT_EQ(dos_open("/dev/sxb2", 0, &second), 0);
    // Two calls for the first open of "/dev/sdb2" and two for each of the new names: 2 + 2 + 2 =
    // 6.
    EXPECT_EQ(d.disk.calls.size(), 6u);
    EXPECT_EQ(dos_partition_count, 3);
    auto *hdb2 = static_cast<dos_partition *>(first->private_data);
    auto *sxb2 = static_cast<dos_partition *>(second->private_data);
    EXPECT_NE(hdb2, sxb2);
    EXPECT_NE(hdb2, record);
    EXPECT_EQ(hdb2->drive, sxb2->drive);
    EXPECT_EQ(hdb2->slot, sxb2->slot);
    EXPECT_EQ(dos_close(first), 0);
    EXPECT_EQ(dos_close(second), 0);
    // Closing a null channel counts as success.
    EXPECT_EQ(dos_close(nullptr), 0);
}

// The start comes from the entry's CHS bytes with the drive's geometry,
// whatever its first-sector field says.
TEST(BiosdevNames, StartFromAddressBytes)
{
    struct start_case {
        // Raw entry bytes: the low six bits of sector are the sector number, its top two bits are
        // bits 8-9 of the cylinder. So 0xC1 with 0x10 means sector 1 of cylinder 0x310 = 784.
        uint8_t head, sector, cylinder;
        uint32_t start;
    };
    // Each start is (cylinder * 16 + head) * 63 + sector - 1; the first is (2 * 16 + 0) * 63 + 0 =
    // 2016.
    const start_case cases[] = {
        {0, 0x01, 2, 2016},                          // cylinder 2, head 0, sector 1
        {3, 0xC1, 0x10, (784u * 16 + 3) * 63 + 0},   // cylinder bits 8-9 in the sector byte
        {15, 63, 0, 15 * 63 + 62},
    };
    for (const start_case &c : cases) {
        // Inside the loop because every case opens "/dev/sda1": a record kept from the case before
        // would answer without reading the new table.
        fresh_dos_cache cache;
        mbr_disk d({0x83, 0, 0, 0});
        // Set outright, since 0 would make the disk report only the cylinders its data holds, and
        // here that is a single sector.
        d.disk.cylinders = 1000;
        unsigned char *e = d.disk.sector(0) + PART_TABLE_OFFSET;
        e[PE_START_HEAD] = c.head;
        e[PE_START_SECTOR] = c.sector;
        e[PE_START_CYLINDER] = c.cylinder;
        e[PE_FIRST_SECTOR] = 0x39;  // 12345 as LBA: not used
        e[PE_FIRST_SECTOR + 1] = 0x30;
        // The count is stored low byte first; a non-zero third byte shows that the length is not
        // cut to 16 bits.
        e[PE_SECTOR_COUNT] = 0x10;  // 0x00200010 sectors
        e[PE_SECTOR_COUNT + 2] = 0x20;
        io_channel channel = nullptr;
        ASSERT_EQ(dos_open("/dev/sda1", 0, &channel), 0);
        const dos_partition *p = dos_current_partition;
        EXPECT_EQ(p->start, c.start);
        EXPECT_EQ(p->length, 0x00200010u);
        EXPECT_EQ(p->cylinders, 1000);
        EXPECT_EQ(p->heads, 16);
        EXPECT_EQ(p->sectors, 63);
        dos_close(channel);
    }
}

// Failed BIOS calls and a geometry without sectors: EFAULT, class BIOS,
// the call's value kept, nothing cached.
TEST(BiosdevNames, BiosFailures)
{
    struct bios_case {
        const char *what;
        int failing_cmd;  // answered with status 0x80; 0: none
        int sectors;      // reported by the geometry call
        size_t calls;
        // What dos_bios_status must hold afterwards. In the last case it is 0: the geometry call
        // itself succeeded, and the open failed over the 0 sectors it reported.
        int status;
    };
    const bios_case cases[] = {
        {"geometry call fails", BIOS_CMD_PARAMS, 63, 1, 0x80},
        {"MBR read fails", BIOS_CMD_READ, 63, 2, 0x80},
        {"no sectors per track", 0, 0, 1, 0},
    };
    for (const bios_case &c : cases) {
        SCOPED_TRACE(c.what);
        fresh_dos_cache cache;
        mbr_disk d({0x83, 0x83, 0x83, 0x83});
        d.disk.sectors = c.sectors;
        // Fails just the chosen command and lets the disk serve the others, so a failing read
        // still gets a good geometry first, hence two calls. The reference to c is good for the
        // whole case, as cases outlives d.
        d.disk.answer = [&c](const bios_call &call) { return call.cmd == c.failing_cmd ? 0x80 : -1; };
        // Differs from both expected values, so the 0 of the last case must really have been
        // written by the open.
        dos_bios_status = -1;
        io_channel channel = nullptr;
        EXPECT_EQ(dos_open("/dev/sda1", 0, &channel), DOS_EFAULT);
        EXPECT_EQ(dos_error_class, DOS_ERR_BIOS);
        EXPECT_EQ(dos_bios_status, c.status);
        EXPECT_EQ(d.disk.calls.size(), c.calls);
        EXPECT_EQ(dos_partition_count, 0);
        // Not only the count: the failed open must not leave an array allocated for a record that
        // was not added.
        EXPECT_EQ(dos_partition_cache, nullptr);
        EXPECT_EQ(channel, nullptr);
    }
}

// With 65535 records a new name is refused and the cache kept; a cached
// name still opens.
TEST(BiosdevNames, FullCache)
{
    fresh_dos_cache cache;
    mbr_disk d({0x83, 0x83, 0x83, 0x83});
    char name[] = "/dev/sda1";
    dos_partition full{name, 0x80, 63, 100, 0, 1, 16, 63};
    // All 65535 pointers share one record, so every cached name is "/dev/sda1" and a search for
    // "/dev/sda2" finds nothing.
    std::vector<dos_partition *> records(65535, &full);
    dos_partition_cache = records.data();
    dos_partition_count = 65535;
    // Locals are destroyed in reverse order, so this clears the globals before records and cache
    // go, and also when an ASSERT returns early.
    struct not_ours {  // the records are on the stack: nothing to release
        ~not_ours()
        {
            dos_partition_cache = nullptr;
            dos_partition_count = 0;
        }
    } forget;

    io_channel channel = nullptr;
    dos_error_class = NOT_WRITTEN;
    // Slot 1 holds a Linux partition, so only the full cache can be the reason for the refusal.
    EXPECT_EQ(dos_open("/dev/sda2", 0, &channel), DOS_ENOMEM);
    // Running out of room is told by the result alone; the error class stays as it was.
    EXPECT_EQ(dos_error_class, NOT_WRITTEN);
    EXPECT_EQ(dos_partition_cache, records.data());
    EXPECT_EQ(dos_partition_count, 65535);
    EXPECT_EQ(channel, nullptr);

    ASSERT_EQ(dos_open("/dev/sda1", 0, &channel), 0);
    // The channel points at the record on this test's stack, so it has to be closed before the
    // test returns.
    EXPECT_EQ(channel->private_data, &full);
    dos_close(channel);
}

}  // namespace
