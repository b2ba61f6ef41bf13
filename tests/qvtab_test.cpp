// qvtab end to end: the listing, the trace lines, the sizes and every failure.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fixture.h"
#include "tests/support/run.h"

namespace {

using env_t = std::map<std::string, std::string>;

// The expected lines end in CR LF, and the header is expected even when no partition follows it.
const std::string HEADER = "PARTITION  LENGTH  FILE SYSTEM TYPE\r\n";

// One 16-byte MBR entry.
std::string entry(uint8_t type, uint32_t first, uint32_t count)
{
    // Only three fields get a value: the type at byte 4, the first sector at bytes 8 to 11 and the
    // count at bytes 12 to 15. The boot flag and the CHS addresses stay zero.
    std::string e(16, '\0');
    e[4] = static_cast<char>(type);
    // Low byte first, as an MBR stores its numbers: a count of 3071 (0xBFF) becomes FF 0B 00 00.
    for (int b = 0; b < 4; b++) {
        e[8 + b] = static_cast<char>(first >> (8 * b));
        e[12 + b] = static_cast<char>(count >> (8 * b));
    }
    return e;
}

// One slot for hand_made(). The index runs from 0 to 3 and the listing shows it plus one; an index
// of 4 would land on offset 446 + 64 = 510, where the signature goes.
struct mbr_entry {
    int index;
    uint8_t type;
    uint32_t first, count;
};

// A 200-sector image with a hand-made MBR.
std::string hand_made(const std::string &name, const std::vector<mbr_entry> &entries,
                      bool signed_mbr = true)
{
    std::string image = fixture::path(name);
    // The file is written whole on each call, so no slot survives from an earlier image of the
    // same name, and slots without an entry keep type 0. A partition may claim more than these 200
    // sectors; only the sectors that get probed have to exist.
    fixture::write_file(image, std::string(200 * 512, '\0'));
    for (const mbr_entry &e : entries)
        fixture::poke(image, 446 + 16 * e.index, entry(e.type, e.first, e.count));
    if (signed_mbr)
        fixture::poke(image, 510, "\x55\xAA");
    return image;
}

TEST(qvtab, lists_real_file_systems_with_their_trace)
{
    std::string fat = fixture::make_fat("fat", 1024);
    std::string ext2 = fixture::make_ext2("ext2", {2048, 1024, "", {}, ""});
    std::string swap = fixture::make_swap("swap", 1024);
    // The extended partition takes the rest of the disk from 10240. Each logical partition comes
    // 2048 sectors after its EBR: 10240 leads to 12288, 16384 to 18432 and 20480 to 22528.
    std::string image = fixture::make_disk("mixed", 26624,
                                           {{"6", 2048, fat, 0},
                                            {"83", 4096, ext2, 0},
                                            {"82", 2048, swap, 0},
                                            {"5", 0, "", 0},
                                            {"83", 4096, ext2, 0},
                                            {"82", 2048, swap, 0},
                                            {"6", 2048, fat, 0}});
    // The layout the expected trace lines stand on.
    std::map<int, uint64_t> starts;
    for (const auto &[n, p] : fixture::partitions(image))
        starts[n] = p.start;
    // ASSERT and not EXPECT: with other starts the trace comparison below would mean nothing, so
    // the test stops here.
    ASSERT_EQ(starts, (std::map<int, uint64_t>{
                          {1, 2048}, {2, 4096}, {3, 8192}, {4, 10240}, {5, 12288}, {6, 18432},
                          {7, 22528}}));

    // Disk 128 is 0x80, hence the variable QVDISK80. Number 4, the extended partition, is not
    // expected in the listing.
    run_result r = run({program("qvtab"), "128"}, {{"QVDISK80", image}});
    EXPECT_EQ(r.out, HEADER +
                         "      1      1 MB  MS-DOS (FAT)\r\n"
                         "      2      2 MB  Linux ext2\r\n"
                         "      3      1 MB  Linux swap space\r\n"
                         "      5      2 MB  Linux ext2\r\n"
                         "      6      1 MB  Unknown\r\n"    // mkswap's SWAPSPACE2
                         "      7      1 MB  Unknown\r\n");  // FAT, but logical: no type
    // The number in a trace line is the sector within a 63-sector track, counted from 1: 10240 %
    // 63 + 1 = 35 = 0x23. The type 6 and 82 primaries add no lines, as their type byte names them.
    // The others are probed at offsets 0 and 2, and at 7 too when no ext2 is found at 2.
    EXPECT_EQ(r.err,
              // MBR (0), EBRs at 10240, 16384 and 20480
              "Dump sector 0x1:\r\nDump sector 0x23:\r\nDump sector 0x5:\r\nDump sector 0x6:\r\n"
              // 4096 and 4098
              "Dump sector 0x2:\r\nDump sector 0x4:\r\n"
              // 12288 and 12290
              "Dump sector 0x4:\r\nDump sector 0x6:\r\n"
              // 18432, 18434 and 18439
              "Dump sector 0x25:\r\nDump sector 0x27:\r\nDump sector 0x2c:\r\n"
              // 22528, 22530 and 22535
              "Dump sector 0x26:\r\nDump sector 0x28:\r\nDump sector 0x2d:\r\n");
    EXPECT_EQ(r.status, 0);
}

// Runs the program on small tables that sfdisk would not write, and checks output, trace and exit
// status together.
TEST(qvtab, hand_made_tables)
{
    struct row {
        const char *name;
        std::vector<mbr_entry> entries;
        bool signed_mbr;
        std::string out, err;
        int status;
    };
    // Sizes are sectors / 2048 rounded to the nearest MB, halves up: 1023 gives 0, 1024 and 3071
    // give 1, 3072 gives 2. For 4294967295 the expected 2097152 needs more than 32 bits if 1024 is
    // added before dividing. In that row the second 0x1 is sector 63, the start of the next track.
    // In the last row sector 1000000 lies beyond the image, and the lines listed before the error
    // are still expected.
    const row rows[] = {
        {"four empty entries", {}, true, HEADER, "Dump sector 0x1:\r\n", 0},
        {"sizes below and above the half",
         {{1, 0x82, 100, 1023}, {2, 0x82, 200, 1024}, {3, 0x82, 300, 3071}}, true,
         HEADER + "      2      0 MB  Linux swap space\r\n"
                  "      3      1 MB  Linux swap space\r\n"
                  "      4      1 MB  Linux swap space\r\n",
         "Dump sector 0x1:\r\n", 0},
        {"largest size; a slot at sector 0 is not listed",
         {{0, 0x82, 100, 3072}, {1, 0x83, 0, 5000}, {3, 0x83, 63, 4294967295u}}, true,
         HEADER + "      1      2 MB  Linux swap space\r\n"
                  "      4  2097152 MB  Unknown\r\n",
         "Dump sector 0x1:\r\nDump sector 0x1:\r\nDump sector 0x3:\r\nDump sector 0x8:\r\n", 0},
        {"unsigned MBR", {{0, 0x83, 100, 50}}, false, "",
         "Dump sector 0x1:\r\nCannot read disk partitions: Disk partitioning is corrupted\r\n", 1},
        {"read error probing the third listed partition",
         {{0, 0x06, 100, 2048}, {1, 0x83, 100, 2048}, {2, 0x83, 1000000, 2048}}, true,
         HEADER + "      1      1 MB  MS-DOS (FAT)\r\n"
                  "      2      1 MB  Unknown\r\n",
         "Dump sector 0x1:\r\n"
         "Dump sector 0x26:\r\nDump sector 0x28:\r\nDump sector 0x2d:\r\n"
         "Error reading sector 0xf4240\r\nDump sector 0x2:\r\n"
         "Disk error: Error number 4\r\n",
         1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        std::string image = hand_made("hand", r.entries, r.signed_mbr);
        run_result got = run({program("qvtab"), "128"}, {{"QVDISK80", image}});
        EXPECT_EQ(got.out, r.out);
        EXPECT_EQ(got.err, r.err);
        EXPECT_EQ(got.status, r.status);
    }
}

TEST(qvtab, arguments)
{
    std::string image = hand_made("args", {{0, 0x82, 100, 2048}});
    const std::string listing = HEADER + "      1      1 MB  Linux swap space\r\n";
    const std::string usage = "usage: qvtab disk_number\r\n";
    struct row {
        std::vector<std::string> args;
        std::string out, err;
        int status;
    };
    // 384 (0x180) and -128 have the same low byte as 128, 0x80, and are expected to list the same
    // disk. Text that is no number counts as disk 0, and 127 is the last number below the hard
    // disks.
    const row rows[] = {
        {{}, "", usage, 1},
        {{"128", "129"}, "", usage, 1},
        {{"0"}, "", "Disk 0 is not a hard disk\r\n", 1},
        {{"127"}, "", "Disk 127 is not a hard disk\r\n", 1},
        {{"abc"}, "", "Disk 0 is not a hard disk\r\n", 1},
        {{"128"}, listing, "Dump sector 0x1:\r\n", 0},
        {{"384"}, listing, "Dump sector 0x1:\r\n", 0},
        {{"-128"}, listing, "Dump sector 0x1:\r\n", 0},
    };
    for (const row &r : rows) {
        std::vector<std::string> argv{program("qvtab")};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        // The first row has no arguments, so args[0] may be read only after the check.
        SCOPED_TRACE(r.args.empty() ? "(none)" : r.args[0]);
        run_result got = run(argv, {{"QVDISK80", image}});
        EXPECT_EQ(got.out, r.out);
        EXPECT_EQ(got.err, r.err);
        EXPECT_EQ(got.status, r.status);
    }
}

TEST(qvtab, drive_without_a_disk)
{
    // 129 is 0x81, so QVDISK81 applies. path() creates the folder but not the file, which leaves
    // the drive without an image; not even the header is expected.
    run_result r = run({program("qvtab"), "129"}, {{"QVDISK81", fixture::path("no-such-image")}});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Cannot read disk partitions: Illegal disk number\r\n");
    EXPECT_EQ(r.status, 1);
}

TEST(qvtab, listing_that_cannot_be_written)
{
    std::string image = hand_made("full", {{0, 0x82, 100, 2048}});
    // Writes to /dev/full fail for lack of space, and >&- starts the program with standard output
    // closed. run() always attaches a pipe, so this test goes through the shell.
    for (const char *redirect : {">/dev/full", ">&-"}) {
        SCOPED_TRACE(redirect);
        std::string err = fixture::path("full.err");
        // sh() throws when its command fails, so the closing echo both reports the program's
        // status and makes the shell itself succeed. The program's stderr goes to a file because
        // sh() would mix it with that status.
        std::string status = fixture::sh("QVDISK80=" + fixture::quote(image) + " " +
                                         fixture::quote(program("qvtab")) + " 128 " + redirect +
                                         " 2>" + fixture::quote(err) + "; echo $?");
        EXPECT_EQ(status, "1\n");
        EXPECT_EQ(fixture::read_file(err), "Dump sector 0x1:\r\nCannot write standard output\r\n");
    }
}

}  // namespace
