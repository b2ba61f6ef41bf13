// File-system detection by type code and signature, on the scripted disk.
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "disk/fs_detect.h"
#include "disk/sector_io.h"
#include "platform/biosdisk.h"
#include "platform/scripted_disk.h"
#include "tests/support/hand_made.h"

namespace {

constexpr uint32_t START = 1000;

// The ten characters end exactly at the sector's last byte, 502 + 10 = 512, and the terminating
// null is not copied.
void swap_text(scripted_disk &d, const char *text)
{
    memcpy(d.sector(START + 7) + 502, text, 10);
}

TEST(classify_partition, by_type_code_then_by_signature)
{
    // The list of reads is compared in order, so a row checks which probes were made and where
    // they stopped as well as the result.
    struct row {
        const char *name;
        uint16_t type;
        std::function<void(scripted_disk &)> make;
        int result;
        std::vector<uint32_t> reads;
    };
    auto unreadable = [](scripted_disk &d) {
        // A status of zero or more is what the disk answers to the request; -1 lets the scripted
        // disk serve it. With reads failing, the two rows decided by type prove that no sector was
        // needed.
        d.answer = [](const bios_call &c) { return c.cmd == BIOS_CMD_READ ? 0x80 : -1; };
    };
    const row rows[] = {
        {"swap by type, nothing read", 0x82, unreadable, FS_SWAP, {}},
        {"fat by type, nothing read", 0x06, unreadable, FS_FAT, {}},
        {"ext2 in a logical partition", 0, [](scripted_disk &d) { ext2_magic(d, START); }, FS_EXT2,
         {START, START + 2}},
        {"0x83 without a signature", 0x83, [](scripted_disk &) {}, FS_UNKNOWN,
         {START, START + 2, START + 7}},
        {"magic bytes the wrong way round", 0x83,
         [](scripted_disk &d) {
             // The magic 0xEF53 is stored low byte first, as 0x53 0xEF. Here the two bytes are
             // swapped.
             d.sector(START + 2)[56] = 0xEF;
             d.sector(START + 2)[57] = 0x53;
         },
         FS_UNKNOWN, {START, START + 2, START + 7}},
        {"old swap signature", 0, [](scripted_disk &d) { swap_text(d, "SWAP-SPACE"); }, FS_SWAP,
         {START, START + 2, START + 7}},
        {"new swap signature", 0x83, [](scripted_disk &d) { swap_text(d, "SWAPSPACE2"); },
         FS_UNKNOWN, {START, START + 2, START + 7}},
        {"both signatures: ext2 first", 0,
         [](scripted_disk &d) {
             ext2_magic(d, START);
             swap_text(d, "SWAP-SPACE");
         },
         FS_EXT2, {START, START + 2}},
        {"first sector unreadable", 0,
         [](scripted_disk &d) {
             ext2_magic(d, START);
             d.answer = [](const bios_call &c) {
                 // Sector numbers within a track count from 1: 1000 % 63 + 1 is 56. The other
                 // probes fall on 58 and 63, so this condition hits the first read alone.
                 return c.cmd == BIOS_CMD_READ && c.sector == START % 63 + 1 ? 0x20 : -1;
             };
         },
         -0x20, {START}},
        {"sector 7 unreadable", 0,
         [](scripted_disk &d) {
             d.answer = [](const bios_call &c) {
                 // 1007 % 63 + 1 is 63, so the two earlier probes succeed and the failure comes
                 // from the third.
                 return c.cmd == BIOS_CMD_READ && c.sector == (START + 7) % 63 + 1 ? 0x80 : -1;
             };
         },
         -0x80, {START, START + 2, START + 7}},
    };

    FILE *saved = stderr;
    stderr = fopen("/dev/null", "w");  // the trace lines belong to the sector reads
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        scripted_disk d;
        d.sector(START + 8);
        r.make(d);
        biosdisk_use_script(&d);
        // Zero makes the next read fetch the geometry again, from this row's disk.
        disk_sectors = 0;
        // File-system codes and read failures share one return value: a failed read comes back as
        // the negated status, 0x20 as -0x20.
        EXPECT_EQ(classify_partition(0x80, r.type, START), r.result);
        // The script holds the address of d, which dies at the end of this pass, so it is taken
        // away first.
        biosdisk_use_script(nullptr);
        EXPECT_EQ(sectors_read(d), r.reads);
    }
    fclose(stderr);
    stderr = saved;
}

}  // namespace
