// The scripted disk that stands in for the host's disks in tests.
#include <cstring>

#include <gtest/gtest.h>

#include "platform/biosdisk.h"
#include "platform/scripted_disk.h"

namespace {

// Puts an in-memory disk behind biosdisk, then checks both the statuses returned and the calls the
// disk recorded. The disk is a local object handed over by pointer, so each test detaches it with
// a null pointer before it goes out of scope.
TEST(scripted_disk, records_calls_as_the_bios_receives_them)
{
    scripted_disk disk;
    disk.heads = 16;
    disk.sector(16 * 63 * 2)[0] = 0xAB;  // cylinder 2, head 0, sector 1
    biosdisk_use_script(&disk);
    unsigned char buf[19 * 512];
    EXPECT_EQ(biosdisk(BIOS_CMD_PARAMS, 0x180, 0, 0, 0, 0, buf), 0);
    EXPECT_EQ(buf[0] & 0x3F, 63);
    EXPECT_EQ(buf[3] + 1, 16);
    EXPECT_EQ(biosdisk(BIOS_CMD_READ, 0x80, 0x100, 0x402, 0x41, 1, buf), 0);
    EXPECT_EQ(buf[0], 0xAB);
    EXPECT_EQ(biosdisk(BIOS_CMD_READ, 0x80, 0, 0, 1, 19, buf), 1);  // never reaches the BIOS
    EXPECT_EQ(biosdisk(BIOS_CMD_READ, 0x80, 0, 3, 1, 1, buf), 4);   // past the data
    biosdisk_use_script(nullptr);

    // Four requests were made, but the 19-sector read was refused earlier and left no record.
    ASSERT_EQ(disk.calls.size(), 3u);
    EXPECT_EQ(disk.calls[0].drive, 0x80);
    EXPECT_EQ(disk.calls[1].head, 0);
    EXPECT_EQ(disk.calls[1].track, 2);
    EXPECT_EQ(disk.calls[1].sector, 1);
    EXPECT_EQ(disk.calls[2].track, 3);
}

TEST(scripted_disk, answers_any_status_and_only_its_drive)
{
    scripted_disk disk;
    disk.drive = 0x81;
    disk.sector(0);
    int n = 0;
    // The first read gets status 6; -1 leaves the answer to the disk itself, so the second read
    // succeeds.
    disk.answer = [&n](const bios_call &c) { return c.cmd == BIOS_CMD_READ && n++ == 0 ? 6 : -1; };
    biosdisk_use_script(&disk);
    unsigned char buf[512];
    EXPECT_EQ(biosdisk(BIOS_CMD_READ, 0x81, 0, 0, 1, 1, buf), 6);
    EXPECT_EQ(biosdisk(BIOS_CMD_READ, 0x81, 0, 0, 1, 1, buf), 0);
    EXPECT_EQ(biosdisk(BIOS_CMD_PARAMS, 0x80, 0, 0, 0, 0, buf), 7);
    biosdisk_use_script(nullptr);
    // The request for drive 0x80 is recorded too, although it was answered with 7.
    EXPECT_EQ(disk.calls.size(), 3u);
}

}  // namespace
