// biosdisk over disk images: geometry, addressing, limits, and a disk left as it was.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/biosdisk.h"
#include "tests/support/fixture.h"

namespace {

// Checks biosdisk against image files that are tied to a drive number through a QVDISK environment
// variable ending in that number in hex. The parameter request settles which image a drive uses,
// so the tests make it through drive_params before they read. numbered_image stamps sectors with
// their own index and first_word takes it back out, so a wrongly computed address shows up as a
// wrong number. The environment is shared by the whole process, so each test unsets its variable
// at its end.
struct params {
    int status;
    int sectors, heads, cylinders;
};

// The reply holds the highest head and cylinder numbers, so both get 1 added, while the sector
// count is used as it is. The top two bits of b[0] are bits 8 and 9 of the cylinder: 0xC0 shifted
// left by 2 is 0x300, and with b[1] = 0xFF that makes 0x3FF + 1 = 1024.
params drive_params(int drive)
{
    unsigned char b[4] = {};
    int status = biosdisk(BIOS_CMD_PARAMS, drive, 0, 0, 0, 0, b);
    return {status, b[0] & 0x3F, b[3] + 1, ((b[0] & 0xC0) << 2 | b[1]) + 1};
}

// An image whose every sector holds its own number in its first four bytes.
std::string numbered_image(const std::string &name, uint64_t sectors)
{
    std::string file = fixture::path(name);
    std::string data(sectors * 512, '\0');
    // Four bytes of the 64-bit counter are its low half on a little-endian host, which is what
    // first_word reads back.
    for (uint64_t s = 0; s < sectors; s++)
        memcpy(&data[s * 512], &s, 4);
    fixture::write_file(file, data);
    return file;
}

uint32_t first_word(const unsigned char *sector)
{
    uint32_t v;
    memcpy(&v, sector, 4);
    return v;
}

// Sectors in one cylinder of the hard disk geometry: 255 heads of 63 sectors, 16065 in all.
constexpr uint64_t CYLINDER = 255 * 63;

TEST(biosdisk, geometry_of_hard_disk_images)
{
    struct {
        uint64_t sectors;
        int cylinders;
    } cases[] = {
        {100, 1},                      // less than one cylinder still has cylinder 0
        {CYLINDER * 3, 3},
        {CYLINDER * 3 + 100, 3},       // only whole cylinders count
        {CYLINDER * 1500, 1024},       // the BIOS reaches 1024 at most
    };
    for (const auto &c : cases) {
        std::string file = fixture::path("geo.img");
        // truncate sets the length without writing data, so the 1500-cylinder image of about 12 GB
        // needs next to no space where sparse files are supported.
        fixture::sh("rm -f " + file + " && truncate -s " + std::to_string(c.sectors * 512) + " " + file);
        setenv("QVDISK80", file.c_str(), 1);
        params p = drive_params(0x80);
        EXPECT_EQ(p.status, 0);
        EXPECT_EQ(p.sectors, 63);
        EXPECT_EQ(p.heads, 255);
        EXPECT_EQ(p.cylinders, c.cylinders) << c.sectors;
    }
    unsetenv("QVDISK80");
}

TEST(biosdisk, floppy_geometry)
{
    std::string file = numbered_image("floppy.img", 2880);
    setenv("QVDISK00", file.c_str(), 1);
    params p = drive_params(0x00);
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.sectors, 18);
    EXPECT_EQ(p.heads, 2);
    EXPECT_EQ(p.cylinders, 80);
    unsigned char buf[512];
    ASSERT_EQ(biosdisk(BIOS_CMD_READ, 0x00, 1, 2, 3, 1, buf), 0);
    // Five whole tracks of 18 sectors lie before track 2, head 1, and sector 3 is two further on:
    // 92.
    EXPECT_EQ(first_word(buf), (2u * 2 + 1) * 18 + 2);
    unsetenv("QVDISK00");
}

TEST(biosdisk, reads_sectors_by_cylinder_head_sector)
{
    std::string file = numbered_image("numbered.img", CYLINDER * 2 + 10);
    setenv("QVDISK81", file.c_str(), 1);
    ASSERT_EQ(drive_params(0x81).status, 0);
    // The expected index is (track * 255 + head) * 63 + sector - 1, taken after masking. Head 1,
    // sector 3 gives 63 + 2 = 65, and head 0x101 must give the same.
    struct {
        int head, track, sector, count;
        uint32_t first;
    } cases[] = {
        {0, 0, 1, 1, 0},
        {0, 0, 10, 1, 9},
        {1, 0, 3, 1, 65},
        {0, 1, 1, 1, CYLINDER},
        {254, 1, 63, 1, CYLINDER * 2 - 1},
        {0, 0, 62, 18, 61},              // a run may cross tracks
        {0x100 + 1, 0, 3, 1, 65},        // the BIOS sees the low 8 bits of the head
        {0, 0x400 + 1, 1, 1, CYLINDER},  // and the cylinder as 10 bits
        {0, 0, 0x40 + 3, 1, 2},          // and the sector in bits 0-5
    };
    for (const auto &c : cases) {
        unsigned char buf[18 * 512];
        ASSERT_EQ(biosdisk(BIOS_CMD_READ, 0x81, c.head, c.track, c.sector, c.count, buf), 0);
        // Checking the whole run matters for the 18-sector case: it starts at index 61, leaves the
        // first track after 62 and must go on without a gap to 78.
        for (int i = 0; i < c.count; i++)
            EXPECT_EQ(first_word(buf + i * 512), c.first + i) << c.head << "/" << c.track << "/" << c.sector;
    }
    unsetenv("QVDISK81");
}

TEST(biosdisk, refuses_what_it_cannot_read)
{
    // The five extra sectors make no whole cylinder, yet they must be readable at track 1: reads
    // are limited by the end of the image, not by the reported cylinder count.
    std::string file = numbered_image("small.img", CYLINDER + 5);
    setenv("QVDISK80", file.c_str(), 1);
    ASSERT_EQ(drive_params(0x80).status, 0);
    unsigned char buf[19 * 512];
    memset(buf, 0x5A, sizeof buf);
    // A bad count gives status 1 and an address outside the track or the image gives 4. The buffer
    // has room for 19 sectors, so the first case is refused for its count alone.
    struct {
        int head, track, sector, count, status;
    } cases[] = {
        {0, 0, 1, 19, 1},                 // more than the transfer buffer holds
        {0, 0, 1, 0, 1},
        {0, 0, 0, 1, 4},                  // sectors count from 1
        {0, 0, 64, 1, 4},                 // beyond the track
        {0, 1, 5, 1, 0},                  // the last sector
        {0, 1, 6, 1, 4},                  // past the end
        {0, 1, 4, 3, 4},                  // a run that crosses the end
    };
    for (const auto &c : cases)
        EXPECT_EQ(biosdisk(BIOS_CMD_READ, 0x80, c.head, c.track, c.sector, c.count, buf), c.status)
            << c.track << "/" << c.sector << "x" << c.count;
    unsetenv("QVDISK80");
}

TEST(biosdisk, the_disk_is_settled_by_the_parameter_request)
{
    std::string first = numbered_image("first.img", CYLINDER);
    std::string second = fixture::path("second.img");
    fixture::write_file(second, std::string(CYLINDER * 512, '\xEE'));
    unsigned char buf[512];
    setenv("QVDISK84", first.c_str(), 1);
    ASSERT_EQ(drive_params(0x84).status, 0);
    setenv("QVDISK84", second.c_str(), 1);
    ASSERT_EQ(biosdisk(BIOS_CMD_READ, 0x84, 0, 0, 2, 1, buf), 0);
    // Sector 2 of the first image holds 1, while the second image is all 0xEE, so this shows that
    // changing the variable alone does not switch the disk.
    EXPECT_EQ(first_word(buf), 1u);
    ASSERT_EQ(drive_params(0x84).status, 0);
    ASSERT_EQ(biosdisk(BIOS_CMD_READ, 0x84, 0, 0, 2, 1, buf), 0);
    EXPECT_EQ(buf[0], 0xEE);
    // An image made anew under the same name is seen at the next request.
    fixture::sh("rm " + second);
    // rm unlinks the old file, so this one is a new inode. A descriptor kept open on the old one
    // would still deliver 0xEE.
    numbered_image("second.img", CYLINDER);
    ASSERT_EQ(drive_params(0x84).status, 0);
    ASSERT_EQ(biosdisk(BIOS_CMD_READ, 0x84, 0, 0, 2, 1, buf), 0);
    EXPECT_EQ(first_word(buf), 1u);
    unsetenv("QVDISK84");
}

TEST(biosdisk, drive_with_nothing_behind_it)
{
    setenv("QVDISK82", "/nonexistent/disk.img", 1);
    unsigned char buf[512];
    EXPECT_EQ(drive_params(0x82).status, 7);
    EXPECT_EQ(biosdisk(BIOS_CMD_READ, 0x82, 0, 0, 1, 1, buf), 7);
    unsetenv("QVDISK82");
}

TEST(biosdisk, opens_read_only_and_changes_nothing)
{
    std::string file = numbered_image("untouched.img", CYLINDER);
    std::string before = fixture::sha256(file);
    setenv("QVDISK83", file.c_str(), 1);
    unsigned char buf[512];
    ASSERT_EQ(drive_params(0x83).status, 0);
    ASSERT_EQ(biosdisk(BIOS_CMD_READ, 0x83, 0, 0, 1, 1, buf), 0);
    EXPECT_EQ(biosdisk(3, 0x83, 0, 0, 1, 1, buf), 1);  // write: no such function here

    // The descriptor behind the image is open for reading only.
    bool found = false;
    DIR *d = opendir("/proc/self/fd");
    ASSERT_NE(d, nullptr);
    while (dirent *e = readdir(d)) {
        std::string fd = std::string("/proc/self/fd/") + e->d_name;
        char target[4096];
        // readlink does not terminate its result, so one byte is kept free for the zero added
        // below.
        ssize_t n = readlink(fd.c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = '\0';
        if (file != target)
            continue;
        found = true;
        std::ifstream info(std::string("/proc/self/fdinfo/") + e->d_name);
        std::string key, flags;
        // fdinfo is read as pairs of key and value. The loop stops at the "flags:" key with its
        // value already in flags.
        while (info >> key >> flags && key != "flags:") {
        }
        // The kernel prints the flags in octal, and the low two bits are the access mode, where 0
        // is O_RDONLY.
        EXPECT_EQ(std::stoi(flags, nullptr, 8) & 3, 0) << "flags " << flags;
    }
    closedir(d);
    // Without this the test would pass even if no descriptor had matched the image and no flags
    // had been looked at.
    EXPECT_TRUE(found);
    EXPECT_EQ(fixture::sha256(file), before);
    unsetenv("QVDISK83");
}

}  // namespace
