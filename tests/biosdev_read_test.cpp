// The DOS I/O manager's block reads: addresses, sizes and refusals, over a
// scripted disk.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "biosdev/dos_io.h"
#include "platform/biosdisk.h"
#include "platform/dos_errno.h"
#include "platform/scripted_disk.h"

namespace {

char test_name[] = "/dev/sdb2";

// A partition at sector 2048 of a 16-head, 63-sector drive whose every
// byte tells its position, and a channel over it.
struct partition_disk {
    scripted_disk disk;
    dos_partition part{test_name, 0x81, 2048, 100000, 1, 1024, 16, 63};
    io_channel channel = dos_new_channel(&part);
    explicit partition_disk(uint32_t sectors = 2048 + 200)
    {
        disk.heads = 16;
        disk.sectors = 63;
        disk.data.resize(static_cast<size_t>(sectors) * 512);
        for (size_t i = 0; i < disk.data.size(); i++)
            disk.data[i] = static_cast<unsigned char>(i / 512 * 7 + i);
        biosdisk_use_script(&disk);
    }
    ~partition_disk()
    {
        biosdisk_use_script(nullptr);
        dos_close(channel);
    }
    std::vector<unsigned char> sectors_at(uint32_t first, int n) const
    {
        auto from = disk.data.begin() + static_cast<long>(first) * 512;
        return {from, from + n * 512};
    }
};

TEST(BiosdevRead, OffsetToChs)
{
    struct chs_case {
        uint32_t start;
        uint16_t heads, sectors;
        uint64_t offset;
        uint16_t cylinder, head, sector, byte;
    };
    const chs_case cases[] = {
        {2048, 16, 63, 5 * 4096, 2, 1, 10, 0},        // block 5 of 4 KiB: sector 2088
        {2048, 16, 63, 1024, 2, 0, 35, 0},            // the superblock: sector 2050
        {2048, 16, 63, 1000, 2, 0, 34, 488},          // the byte within the sector
        {2048, 255, 63, 1048576ull * 4096, 522, 75, 2, 0},  // 4 GiB in: sector 8390656
        {0, 16, 63, 0, 0, 0, 1, 0},
    };
    for (const chs_case &c : cases) {
        dos_partition p{test_name, 0x80, c.start, 0, 0, 1024, c.heads, c.sectors};
        dos_chs chs{9, 9, 9, 9};
        dos_offset_to_chs(c.offset, &chs, &p);
        EXPECT_EQ(chs.cylinder, c.cylinder) << c.offset;
        EXPECT_EQ(chs.head, c.head) << c.offset;
        EXPECT_EQ(chs.sector, c.sector) << c.offset;
        EXPECT_EQ(chs.offset, c.byte) << c.offset;
    }
    // A drive without geometry has no address; nothing divides by zero.
    dos_partition none{test_name, 0x80, 2048, 0, 0, 0, 16, 0};
    dos_chs chs{9, 9, 9, 9};
    dos_offset_to_chs(4096, &chs, &none);
    EXPECT_EQ(chs.sector, 0);
}

// One BIOS call per request, straight into the buffer, up to 18 sectors.
TEST(BiosdevRead, Sizes)
{
    struct read_case {
        int block_size;
        unsigned long block;
        int count;
        errcode_t result;
        uint32_t first;  // partition sector read from
        int sectors;     // asked of the BIOS; 0: no call reaches it
    };
    const read_case cases[] = {
        {1024, 1, -1024, 0, 2, 2},     // the superblock
        {2048, 3, 1, 0, 12, 4},
        {4096, 5, 1, 0, 40, 8},
        {8192, 1, 1, 0, 16, 16},
        {1024, 0, 9, 0, 0, 18},        // 9216 bytes: all one call carries
        {512, 0, -1000, 0, 0, 1},      // whole sectors only
        {1024, 4, 0, 0, 8, 1},         // nothing asked still reads a sector
        {1024, 4, -100, 0, 8, 1},
        {4096, 0, 3, DOS_EFAULT, 0, 0},   // 24 sectors
        {16384, 0, 1, DOS_EFAULT, 0, 0},  // 32 sectors
        {1024, 0, -9728, DOS_EFAULT, 0, 0},
    };
    for (const read_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.block_size << " " << c.block << " " << c.count);
        partition_disk d;
        dos_set_blksize(d.channel, c.block_size);
        std::vector<unsigned char> buf(19 * 512, 0xEE);
        dos_bios_status = -1;
        dos_error_class = 0;

        EXPECT_EQ(dos_read_blk(d.channel, c.block, c.count, buf.data()), c.result);
        if (c.result != 0) {
            EXPECT_TRUE(d.disk.calls.empty());
            EXPECT_EQ(dos_bios_status, BIOS_STATUS_BAD_COMMAND);
            EXPECT_EQ(dos_error_class, DOS_ERR_BIOS);
            continue;
        }
        ASSERT_EQ(d.disk.calls.size(), 1u);
        EXPECT_EQ(d.disk.calls[0].cmd, BIOS_CMD_READ);
        EXPECT_EQ(d.disk.calls[0].drive, 0x81);
        EXPECT_EQ(d.disk.calls[0].count, c.sectors);
        EXPECT_EQ(dos_bios_status, 0);
        EXPECT_EQ(dos_error_class, 0);
        std::vector<unsigned char> want = d.sectors_at(2048 + c.first, c.sectors);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), buf.begin()));
        EXPECT_EQ(buf[c.sectors * 512], 0xEE);  // the rest of the buffer as it was
    }
}

// A status of the BIOS: EFAULT, the status kept, no retry, even for a
// changed disk.
TEST(BiosdevRead, BiosStatus)
{
    for (int status : {0x06, 0x80, 0x10}) {
        partition_disk d;
        d.disk.answer = [status](const bios_call &) { return status; };
        std::vector<unsigned char> buf(1024);
        EXPECT_EQ(dos_read_blk(d.channel, 1, 1, buf.data()), DOS_EFAULT);
        EXPECT_EQ(dos_bios_status, status);
        EXPECT_EQ(dos_error_class, DOS_ERR_BIOS);
        EXPECT_EQ(d.disk.calls.size(), 1u);
    }
}

// The BIOS reaches only the first 1024 cylinders: a read starting beyond
// is refused before the call, never wrapped onto another cylinder.
TEST(BiosdevRead, CylinderLimit)
{
    const uint32_t reach = 1024 * 16 * 63 - 2048;  // partition sectors below cylinder 1024
    struct limit_case {
        int block_size;
        unsigned long block;
        bool refused;
    };
    const limit_case cases[] = {
        {512, reach - 1, false},  // cylinder 1023, head 15, sector 63
        {512, reach, true},
        {1024, reach / 2, true},
        {4096, 0xFFFFFFFFul, true},  // far beyond, where 32 bits would wrap
    };
    for (const limit_case &c : cases) {
        SCOPED_TRACE(c.block);
        partition_disk d;
        d.disk.answer = [](const bios_call &) { return 0; };
        dos_set_blksize(d.channel, c.block_size);
        std::vector<unsigned char> buf(4096);
        dos_bios_status = -1;
        dos_error_class = 0;
        errcode_t err = dos_read_blk(d.channel, c.block, 1, buf.data());
        if (c.refused) {
            EXPECT_EQ(err, DOS_EFAULT);
            EXPECT_EQ(dos_error_class, DOS_ERR_BIOS);
            EXPECT_EQ(dos_bios_status, -1);
            EXPECT_TRUE(d.disk.calls.empty());
        } else {
            EXPECT_EQ(err, 0);
            ASSERT_EQ(d.disk.calls.size(), 1u);
            EXPECT_EQ(d.disk.calls[0].track, 1023);
            EXPECT_EQ(d.disk.calls[0].head, 15);
            EXPECT_EQ(d.disk.calls[0].sector, 63);
        }
    }

    // No sectors per track: nothing can be addressed.
    partition_disk d;
    d.part.sectors = 0;
    std::vector<unsigned char> buf(1024);
    EXPECT_EQ(dos_read_blk(d.channel, 1, 1, buf.data()), DOS_EFAULT);
    EXPECT_TRUE(d.disk.calls.empty());
}

TEST(BiosdevRead, WrongMagic)
{
    partition_disk d;
    d.channel->magic = EXT2_ET_MAGIC_IO_MANAGER;
    std::vector<unsigned char> buf(1024, 0xEE);
    dos_bios_status = -1;
    dos_error_class = 0;
    EXPECT_EQ(dos_read_blk(d.channel, 1, 1, buf.data()), EXT2_ET_MAGIC_IO_CHANNEL);
    EXPECT_TRUE(d.disk.calls.empty());
    EXPECT_EQ(dos_bios_status, -1);
    EXPECT_EQ(dos_error_class, 0);
    EXPECT_EQ(buf[0], 0xEE);
}

TEST(BiosdevRead, OtherOperations)
{
    partition_disk d;
    EXPECT_EQ(dos_set_blksize(d.channel, 2048), 0);
    EXPECT_EQ(d.channel->block_size, 2048);
    EXPECT_EQ(dos_flush(d.channel), 0);
    std::vector<unsigned char> buf(2048);
    testing::internal::CaptureStderr();
    EXPECT_EQ(dos_write_blk(d.channel, 1, 1, buf.data()), 0);
    EXPECT_EQ(dos_write_blk(d.channel, 2, -10, buf.data()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Refusing to write to media!\nRefusing to write to media!\n");
    EXPECT_TRUE(d.disk.calls.empty());
}

}  // namespace
