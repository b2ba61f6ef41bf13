// Geometry, sector reads, their trace lines and the hex dump, on the scripted disk.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disk/sector_io.h"
#include "platform/biosdisk.h"
#include "platform/scripted_disk.h"

namespace {

// What fn writes on standard error, which also carries the trace lines.
std::string capture_stderr(const std::function<void()> &fn)
{
    // The memory stream sets buf and size reliably only when it is flushed or closed, so the
    // string is made after fclose. The buffer then belongs to the caller and is freed here.
    char *buf = nullptr;
    size_t size = 0;
    FILE *mem = open_memstream(&buf, &size);
    FILE *saved = stderr;
    stderr = mem;
    fn();
    stderr = saved;
    fclose(mem);
    std::string s(buf, size);
    free(buf);
    return s;
}

// The fields of a BIOS request that the tests compare; the defaulted equality lets whole vectors
// of them be compared in order.
struct call {
    int cmd, drive, head, track, sector, count;
    bool operator==(const call &) const = default;
};

std::vector<call> calls_of(const scripted_disk &disk)
{
    std::vector<call> v;
    for (const bios_call &c : disk.calls)
        v.push_back({c.cmd, c.drive, c.head, c.track, c.sector, c.count});
    return v;
}

// Googletest finds this by argument-dependent lookup and uses it to print a mismatch readably. It
// has to stay in the namespace of call.
void PrintTo(const call &c, std::ostream *os)
{
    *os << "{" << c.cmd << ", " << c.drive << ", h" << c.head << ", c" << c.track << ", s"
        << c.sector << ", n" << c.count << "}";
}

class sector_io : public ::testing::Test {
protected:
    scripted_disk disk;
    void SetUp() override
    {
        disk_sectors = 0;  // the geometry is fetched once per process
        // Lies beyond sector 255 * 63 = 16065, the highest one that these tests have the disk
        // itself serve.
        disk.sector(16 * 1024);
        biosdisk_use_script(&disk);
    }
    // Runs before the member disk is destroyed, so no pointer to a dead disk stays installed.
    void TearDown() override { biosdisk_use_script(nullptr); }
};

constexpr call PARAMS{BIOS_CMD_PARAMS, 0x80, 0, 0, 0, 0};
call read_at(int head, int track, int sector, int count = 1)
{
    return {BIOS_CMD_READ, 0x80, head, track, sector, count};
}

TEST_F(sector_io, reads_traces_and_retries)
{
    struct row {
        const char *name;
        int32_t sector;
        int count;
        std::vector<int> statuses;  // answered to the reads in turn; -1 serves the read
        int result;
        std::vector<call> calls;
        std::string err;
    };
    // Sector 65 is head 1, sector 65 % 63 + 1 = 3. Error lines give the absolute number (0x41),
    // trace lines the one within the track (3), which counts on past 63 to 0x40 for a second
    // sector. Status 6 is retried once, other failures are not. Cylinders above 1023 are refused
    // before any read, so they leave no trace line; sector -2 is treated as unsigned.
    const row rows[] = {
        {"mbr", 0, 1, {}, 0, {PARAMS, read_at(0, 0, 1)}, "Dump sector 0x1:\n"},
        {"sector 9", 9, 1, {}, 0, {PARAMS, read_at(0, 0, 10)}, "Dump sector 0xa:\n"},
        {"sector 65", 65, 1, {}, 0, {PARAMS, read_at(1, 0, 3)}, "Dump sector 0x3:\n"},
        {"cylinder 1", 255 * 63, 1, {}, 0, {PARAMS, read_at(0, 1, 1)}, "Dump sector 0x1:\n"},
        {"two sectors from the end of a track", 62, 2, {}, 0, {PARAMS, read_at(0, 0, 63, 2)},
         "Dump sector 0x3f:\nDump sector 0x40:\n"},
        {"changed once", 65, 1, {6, -1}, 0, {PARAMS, read_at(1, 0, 3), read_at(1, 0, 3)},
         "Dump sector 0x3:\n"},
        {"changed twice", 65, 1, {6, 6, -1}, 6, {PARAMS, read_at(1, 0, 3), read_at(1, 0, 3)},
         "Error reading sector 0x41\nDump sector 0x3:\n"},
        {"timeout not repeated", 65, 1, {0x80, -1}, 0x80, {PARAMS, read_at(1, 0, 3)},
         "Error reading sector 0x41\nDump sector 0x3:\n"},
        {"last sector of cylinder 1023", 1024 * 255 * 63 - 1, 1, {0}, 0,
         {PARAMS, read_at(254, 1023, 63)}, "Dump sector 0x3f:\n"},
        {"cylinder 1024 refused", 1024 * 255 * 63, 1, {}, BIOS_STATUS_SECTOR_NOT_FOUND, {PARAMS},
         "Error reading sector 0xfb0400\n"},
        {"sector past 2^31 refused", -2, 1, {}, BIOS_STATUS_SECTOR_NOT_FOUND, {PARAMS},
         "Error reading sector 0xfffffffe\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // Each row starts without a geometry, which is why PARAMS heads every expected list.
        disk_sectors = 0;
        disk.calls.clear();
        size_t next = 0;
        disk.answer = [&](const bios_call &c) {
            // Only reads use up the listed statuses. The geometry request, and reads after the
            // list has run out, are served by the disk.
            if (c.cmd != BIOS_CMD_READ || next >= r.statuses.size())
                return -1;
            return r.statuses[next++];
        };
        unsigned char buf[2 * 512];
        int result = -1;
        std::string err = capture_stderr([&] { result = read_sectors(0x80, r.sector, r.count, buf); });
        EXPECT_EQ(result, r.result);
        EXPECT_EQ(calls_of(disk), r.calls);
        EXPECT_EQ(err, r.err);
    }
}

TEST_F(sector_io, failed_geometry_fetch_is_tried_again_on_the_next_read)
{
    int fetches = 0;
    disk.answer = [&](const bios_call &c) {
        // The counter moves only on geometry requests, since the command is tested first: the
        // first fetch fails and the second is served.
        return c.cmd == BIOS_CMD_PARAMS && fetches++ == 0 ? 0x80 : -1;
    };
    unsigned char buf[512];
    int result = -1;
    std::string err = capture_stderr([&] { result = read_sectors(0x80, 65, 1, buf); });
    EXPECT_EQ(result, 0x80);
    EXPECT_EQ(err, "");
    // Still zero, which is what makes the next read fetch the geometry again. No sector was asked
    // for, so there is no trace line either.
    EXPECT_EQ(disk_sectors, 0);
    EXPECT_EQ(calls_of(disk), (std::vector<call>{PARAMS}));

    err = capture_stderr([&] { result = read_sectors(0x80, 65, 1, buf); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(err, "Dump sector 0x3:\n");
    EXPECT_EQ(calls_of(disk), (std::vector<call>{PARAMS, PARAMS, read_at(1, 0, 3)}));
}

TEST_F(sector_io, one_geometry_serves_every_drive)
{
    // With 16 heads, sector 16 * 63 = 1008 is cylinder 1, head 0; with 255 it would be cylinder 0,
    // head 16. Drive 0x81 is read with the geometry of 0x80 and gets no PARAMS request of its own.
    disk.heads = 16;
    unsigned char buf[512];
    std::string err = capture_stderr([&] {
        EXPECT_EQ(read_sectors(0x80, 65, 1, buf), 0);
        EXPECT_EQ(read_sectors(0x81, 16 * 63, 1, buf), 0);
    });
    EXPECT_EQ(disk_sectors, 63);
    EXPECT_EQ(disk_heads, 16);
    EXPECT_EQ(calls_of(disk),
              (std::vector<call>{PARAMS, read_at(1, 0, 3), {BIOS_CMD_READ, 0x81, 0, 1, 1, 1}}));
    EXPECT_EQ(err, "Dump sector 0x3:\nDump sector 0x1:\n");
}

TEST_F(sector_io, geometry_without_sectors_per_track_is_a_failed_fetch)
{
    // Zero sectors per track can't be divided by and also means that no geometry was fetched, so
    // the answer counts as a failure.
    disk.sectors = 0;
    unsigned char buf[512];
    int result = -1;
    std::string err = capture_stderr([&] { result = read_sectors(0x80, 65, 1, buf); });
    EXPECT_EQ(result, BIOS_STATUS_NO_DRIVE);
    EXPECT_EQ(err, "");
    EXPECT_EQ(disk_sectors, 0);
    EXPECT_EQ(calls_of(disk), (std::vector<call>{PARAMS}));
}

TEST(hex_dump, rows_of_hex_and_characters_then_one_key)
{
    // Values around the edges of what is shown as a character: 0x20, 0x2F and 0x80 become dots,
    // while 0x30, 0x41 and 0x7F appear as themselves.
    unsigned char sector[512] = {0x00, 0x20, 0x2F, 0x30, 0x41, 0x7F, 0x80};
    std::string zero_row;
    // A row is 16 * 3 characters of hex, two for the bar and its space, 16 characters and a line
    // feed, 67 in all.
    for (int i = 0; i < 16; i++)
        zero_row += " 0 ";
    zero_row += "| ................\n";
    std::string expected =
        " 0 20 2f 30 41 7f 80  0  0  0  0  0  0  0  0  0 | ...0A\x7f..........\n";
    for (int i = 1; i < 32; i++)
        expected += zero_row;

    // Two keys, so that the second one shows how many the dump took.
    char keys[] = "xy";
    FILE *in = fmemopen(keys, 2, "r");
    FILE *saved = stdin;
    stdin = in;
    std::string err = capture_stderr([&] { hex_dump(sector); });
    int next = fgetc(stdin);
    stdin = saved;
    fclose(in);
    EXPECT_EQ(err, expected);
    EXPECT_EQ(err.size(), 32u * 67);
    EXPECT_EQ(next, 'y');  // exactly one character was taken
}

}  // namespace
