// parse_cwd over QVCWD values, on a scripted disk with primary and logical partitions.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "disk/error_texts.h"
#include "disk/sector_io.h"
#include "disk/cwd.h"
#include "platform/biosdisk.h"
#include "platform/scripted_disk.h"
#include "tests/support/hand_made.h"

namespace {

// Slots: 1 ext2 (100, 1000), 2 extended, 3 swap by type, 4 empty,
// 5 logical ext2 (2063, 500), 6 logical without a file system (2363, 400).
void make_disk(scripted_disk &d)
{
    // Links inside the extended partition are relative: a logical partition counts from the table
    // sector that lists it, so 2000 + 63 = 2063, while the link to the next table counts from the
    // extended partition's start, so 2000 + 300 = 2300 and then 2300 + 63 = 2363.
    unsigned char *mbr = d.sector(0);
    put_entry(mbr, 0, 0x83, 100, 1000);
    put_entry(mbr, 1, 0x05, 2000, 3000);
    put_entry(mbr, 2, 0x82, 6000, 100);
    sign(mbr);
    put_entry(d.sector(2000), 0, 0x83, 63, 500);
    put_entry(d.sector(2000), 1, 0x05, 300, 0);
    sign(d.sector(2000));
    put_entry(d.sector(2300), 0, 0x83, 63, 400);
    sign(d.sector(2300));
    ext2_magic(d, 100);
    ext2_magic(d, 2063);
    // The result is dropped, so the call counts only for its effect on the disk; 6100 is the first
    // sector past slot 3 (6000 + 100).
    d.sector(6100);
}

// Start values for the outputs. A row that expects one of them checks that parse_cwd left that
// output unwritten, and since they differ, swapped outputs would show too.
constexpr int32_t NO_DRIVE = -1;
constexpr uint32_t NO_START = 11111, NO_LENGTH = 22222, NO_INODE = 33333;

TEST(parse_cwd, values_and_what_they_leave)
{
    struct row {
        const char *value;  // null: QVCWD not set
        std::function<void(scripted_disk &)> tweak;
        int result;
        int32_t drive;
        uint32_t start, length, inode;
        int reads;
    };
    auto none = [](scripted_disk &) {};
    auto floppy_ext2 = [](scripted_disk &d) { ext2_magic(d, 0); };
    // A status of -1 leaves the call to the scripted disk itself; any other value is returned as
    // the BIOS status.
    auto all_reads_fail = [](scripted_disk &d) {
        d.answer = [](const bios_call &c) { return c.cmd == BIOS_CMD_READ ? 0xAA : -1; };
    };
    // The length limit from both sides: 6 + 74 = 80 characters are refused before even the drive
    // is stored, while 6 + 72 + 1 = 79 pass and the leading zeros still give inode 5.
    const std::string eighty = "128:1:" + std::string(74, '0');
    const std::string seventy_nine = "128:1:" + std::string(72, '0') + "5";
    // The expected outputs show how far parsing got: "128" stores nothing, "128:1a" stores the
    // drive but no inode, and a well-formed value without a third field sets inode 2 even when the
    // partition lookup then fails.
    const row rows[] = {
        {nullptr, none, ERR_CWD_UNSET, NO_DRIVE, NO_START, NO_LENGTH, NO_INODE, 0},
        {"128", none, ERR_CWD_FORMAT, NO_DRIVE, NO_START, NO_LENGTH, NO_INODE, 0},
        {" 128:1", none, ERR_CWD_FORMAT, NO_DRIVE, NO_START, NO_LENGTH, NO_INODE, 0},
        {"+128:1", none, ERR_CWD_FORMAT, NO_DRIVE, NO_START, NO_LENGTH, NO_INODE, 0},
        {"0x80:1", none, ERR_CWD_FORMAT, NO_DRIVE, NO_START, NO_LENGTH, NO_INODE, 0},
        {"128:1:2:3", none, ERR_CWD_FORMAT, 128, NO_START, NO_LENGTH, NO_INODE, 0},
        {"128:1a", none, ERR_CWD_FORMAT, 128, NO_START, NO_LENGTH, NO_INODE, 0},
        {"128:1:\x80", none, ERR_CWD_FORMAT, 128, NO_START, NO_LENGTH, NO_INODE, 0},
        {eighty.c_str(), none, ERR_CWD_FORMAT, NO_DRIVE, NO_START, NO_LENGTH, NO_INODE, 0},
        {seventy_nine.c_str(), none, 0, 128, 100, 1000, 5, 5},
        {"128:1", none, 0, 128, 100, 1000, 2, 5},
        {"128:5:12", none, 0, 128, 2063, 500, 12, 5},
        {"128:1:", none, 0, 128, 100, 1000, 0, 5},
        {"128:01:99999999999", none, 0, 128, 100, 1000, 2147483647, 5},
        {"384:1", none, 0, 384, 100, 1000, 2, 5},
        {"128:2", none, ERR_NO_EXT2, 128, NO_START, NO_LENGTH, 2, 3},
        {"128:3", none, ERR_NO_EXT2, 128, NO_START, NO_LENGTH, 2, 3},
        {"128:6", none, ERR_NO_EXT2, 128, NO_START, NO_LENGTH, 2, 6},
        {"128:4", none, ERR_NO_EXT2, 128, NO_START, NO_LENGTH, 2, 6},
        {"128:4", floppy_ext2, 0, 128, 0, 0, 2, 5},  // an empty slot is the disk's start
        {"128:0", none, ERR_NO_EXT2, 128, NO_START, NO_LENGTH, 2, 0},
        {"128:", none, ERR_NO_EXT2, 128, NO_START, NO_LENGTH, 2, 0},
        {"128:17", none, ERR_NO_EXT2, 128, NO_START, NO_LENGTH, 2, 0},
        {"0:7", none, ERR_NO_EXT2, 0, 0, 2880, 2, 3},
        {"0:7", floppy_ext2, 0, 0, 0, 2880, 2, 2},
        {":", floppy_ext2, 0, 0, 0, 2880, 2, 2},
        {"0:1:9", all_reads_fail, 0xAA, 0, 0, 2880, 9, 1},
        {"128:1", [](scripted_disk &d) { d.sector(0)[510] = 0; }, ERR_PARTITIONS, 128, NO_START,
         NO_LENGTH, 2, 1},
        {"128:1", all_reads_fail, 0xAA, 128, NO_START, NO_LENGTH, 2, 1},
        {"128:1",
         [](scripted_disk &d) {
             // With 63 sectors per track, head 1 sector 38 is 63 + 37 = 100, the start of slot 1.
             // The three reads before it succeed and the fourth fails, so start and length stay
             // unwritten.
             d.answer = [](const bios_call &c) {  // sector 100
                 return c.cmd == BIOS_CMD_READ && c.head == 1 && c.sector == 38 ? 0x20 : -1;
             };
         },
         0x20, 128, NO_START, NO_LENGTH, 2, 4},
    };

    FILE *saved = stderr;
    stderr = fopen("/dev/null", "w");  // the trace lines belong to the sector reads
    for (const row &r : rows) {
        SCOPED_TRACE(r.value ? r.value : "(unset)");
        // Each row gets a fresh disk, and the tweak runs after make_disk because it may overwrite
        // what that wrote, such as the signature byte.
        scripted_disk d;
        make_disk(d);
        r.tweak(d);
        biosdisk_use_script(&d);
        disk_sectors = 0;
        if (r.value)
            setenv("QVCWD", r.value, 1);
        else
            unsetenv("QVCWD");
        int32_t drive = NO_DRIVE;
        uint32_t start = NO_START, length = NO_LENGTH;
        cwd_inode = NO_INODE;
        EXPECT_EQ(parse_cwd(&drive, &start, &length), r.result);
        // The script pointer refers to this row's local disk, so it is cleared before that disk
        // goes out of scope.
        biosdisk_use_script(nullptr);
        EXPECT_EQ(drive, r.drive);
        EXPECT_EQ(start, r.start);
        EXPECT_EQ(length, r.length);
        EXPECT_EQ(cwd_inode, r.inode);
        // Failed reads count as well: the rows where all reads fail expect 1.
        EXPECT_EQ(static_cast<int>(sectors_read(d).size()), r.reads);
    }
    fclose(stderr);
    stderr = saved;
    unsetenv("QVCWD");
    // cwd_inode is a global that outlives the test, so it goes back to 2, the inode used when
    // QVCWD names none.
    cwd_inode = 2;
}

}  // namespace
