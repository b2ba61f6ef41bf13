// The partition table walk over hand-made MBRs and EBR chains on the scripted disk.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "disk/error_texts.h"
#include "disk/partition_walk.h"
#include "disk/sector_io.h"
#include "platform/biosdisk.h"
#include "platform/scripted_disk.h"
#include "tests/support/hand_made.h"

namespace {

// An EBR at sector: entry 0 (first, count), and a link of link_type to link.
void ebr(scripted_disk &d, uint32_t sector, uint32_t first, uint32_t count,
         uint8_t link_type = 0, uint32_t link = 0)
{
    // The first sector counts from this EBR, while the link counts from the start of the extended
    // partition. With the default arguments entry 1 stays empty and the chain ends here.
    unsigned char *s = d.sector(sector);
    put_entry(s, 0, 0x83, first, count);
    put_entry(s, 1, link_type, link, 0);
    sign(s);
}

// A chain of three: an extended entry 1 at 100, EBRs at 100, 400 and 700.
void chain_example(scripted_disk &d)
{
    // Links are relative to the extended partition at 100, so 300 leads to 400 and 600 to 700. The
    // partitions start 63 sectors after their own EBR, at 163, 463 and 763.
    unsigned char *mbr = d.sector(0);
    put_entry(mbr, 1, 0x05, 100, 1000);
    sign(mbr);
    ebr(d, 100, 63, 200, 0x05, 300);
    ebr(d, 400, 63, 100, 0x05, 600);
    ebr(d, 700, 63, 50);
}

// The expected fields of one table slot. Logical partitions are expected with type 0 although
// their entries say 0x83; primaries keep their type.
struct slot {
    uint32_t start, length;
    int32_t extended;
    uint16_t type;
};

// A nonzero pattern, so that clearing the table shows up as a change just as filling it does.
constexpr unsigned char UNTOUCHED = 0xAB;

TEST(read_partitions, fills_the_sixteen_slots)
{
    struct row {
        const char *name;
        std::function<void(scripted_disk &)> make;
        int result;
        std::map<int, slot> slots;  // every other slot zero
        std::vector<uint32_t> reads;
        bool untouched = false;     // the table keeps what the caller had put in it
    };
    std::map<int, slot> twelve_times_163;
    std::map<int, slot> first_twelve;
    std::vector<uint32_t> self_reads{0}, chain_reads{0};
    // Slots 4 to 15 hold the twelve logical partitions. For slot 15 the EBR is at 100 + 1100 =
    // 1200 and its partition one sector later, at 1201. The self-linking chain instead reads
    // sector 100 twelve times.
    for (int n = 4; n < 16; n++) {
        twelve_times_163[n] = {163, 10, 0, 0};
        first_twelve[n] = {static_cast<uint32_t>(101 + 100 * (n - 4)), 50, 0, 0};
        self_reads.push_back(100);
        chain_reads.push_back(static_cast<uint32_t>(100 + 100 * (n - 4)));
    }
    twelve_times_163[0] = {100, 500, 1, 5};
    first_twelve[0] = {100, 5000, 1, 5};

    const row rows[] = {
        {"four empty entries",
         [](scripted_disk &d) { sign(d.sector(0)); },
         0, {}, {0}},
        {"fat and linux primaries",
         [](scripted_disk &d) {
             put_entry(d.sector(0), 0, 0x06, 63, 1000);
             put_entry(d.sector(0), 2, 0x83, 2000, 3000);
             sign(d.sector(0));
         },
         0, {{0, {63, 1000, 0, 6}}, {2, {2000, 3000, 0, 0x83}}}, {0}},
        {"chain of three", chain_example, 0,
         {{1, {100, 1000, 1, 5}}, {4, {163, 200, 0, 0}}, {5, {463, 100, 0, 0}},
          {6, {763, 50, 0, 0}}},
         {0, 100, 400, 700}},
        {"two extended primaries, in entry order",
         [](scripted_disk &d) {
             // The second chain counts its link from its own extended entry, 1000 + 500 = 1500,
             // and its partitions go on in slot 5 where the first chain stopped. The primaries
             // behind an extended entry keep their slots 2 and 3.
             unsigned char *mbr = d.sector(0);
             put_entry(mbr, 0, 0x06, 50, 40);
             put_entry(mbr, 1, 0x05, 100, 800);
             put_entry(mbr, 2, 0x83, 900, 100);
             put_entry(mbr, 3, 0x05, 1000, 900);
             sign(mbr);
             ebr(d, 100, 63, 10);
             ebr(d, 1000, 63, 20, 0x05, 500);
             ebr(d, 1500, 63, 30);
         },
         0,
         {{0, {50, 40, 0, 6}}, {1, {100, 800, 1, 5}}, {2, {900, 100, 0, 0x83}},
          {3, {1000, 900, 1, 5}}, {4, {163, 10, 0, 0}}, {5, {1063, 20, 0, 0}},
          {6, {1563, 30, 0, 0}}},
         {0, 100, 1000, 1500}},
        {"0x0f and 0x85 chains not followed",
         [](scripted_disk &d) {
             // Signed EBRs lie at both targets, so following either entry would add a read of 100
             // or 200 and fill slot 4. The entries themselves are kept, with extended at 0.
             unsigned char *mbr = d.sector(0);
             put_entry(mbr, 0, 0x0F, 100, 50);
             put_entry(mbr, 1, 0x85, 200, 50);
             sign(mbr);
             ebr(d, 100, 63, 10);
             ebr(d, 200, 63, 10);
         },
         0, {{0, {100, 50, 0, 0x0F}}, {1, {200, 50, 0, 0x85}}}, {0}},
        {"EBR whose entry 0 is empty",
         [](scripted_disk &d) {
             // An empty entry 0 still takes a slot: its start is 100 + 0 and its length 0.
             put_entry(d.sector(0), 0, 0x05, 100, 50);
             sign(d.sector(0));
             sign(d.sector(100));
         },
         0, {{0, {100, 50, 1, 5}}, {4, {100, 0, 0, 0}}}, {0, 100}},
        {"EBR linking to itself fills slots 4-15",
         [](scripted_disk &d) {
             // Link 0 leads to 100 + 0, the same EBR again. The walk ends because the slots run
             // out, not because it notices the loop.
             put_entry(d.sector(0), 0, 0x05, 100, 500);
             sign(d.sector(0));
             ebr(d, 100, 63, 10, 0x05, 0);
         },
         0, twelve_times_163, self_reads},
        {"13 logical partitions, the 13th EBR not read",
         [](scripted_disk &d) {
             // The thirteenth EBR is at 1300. The twelfth, at 1200, still links to it, but no slot
             // is left and so the reads stop at 1200.
             put_entry(d.sector(0), 0, 0x05, 100, 5000);
             sign(d.sector(0));
             for (uint32_t k = 0; k < 13; k++)
                 ebr(d, 100 + 100 * k, 1, 50, k < 12 ? 0x05 : 0, 100 * (k + 1));
         },
         0, first_twelve, chain_reads},
        {"unsigned EBR after two good ones",
         [](scripted_disk &d) {
             chain_example(d);
             // Without its signature the third EBR adds nothing, yet slots 4 and 5, filled before
             // it was read, stay in the table.
             d.sector(700)[510] = 0;
         },
         ERR_PARTITIONS,
         {{1, {100, 1000, 1, 5}}, {4, {163, 200, 0, 0}}, {5, {463, 100, 0, 0}}},
         {0, 100, 400, 700}},
        {"failed EBR read",
         [](scripted_disk &d) {
             chain_example(d);
             d.answer = [](const bios_call &c) {
                 // Sector 400 is 6 * 63 + 22, which is on head 6. Sectors 0 and 100 are on heads 0
                 // and 1 and are served.
                 return c.cmd == BIOS_CMD_READ && c.head == 6 ? 0x20 : -1;  // sector 400
             };
         },
         0x20, {{1, {100, 1000, 1, 5}}, {4, {163, 200, 0, 0}}}, {0, 100, 400}},
        {"signature bytes reversed: MBR unsigned",
         [](scripted_disk &d) {
             chain_example(d);
             // The signature check comes before the first write to the table, so the caller's
             // bytes survive, as they do after a failed MBR read.
             d.sector(0)[510] = 0xAA;
             d.sector(0)[511] = 0x55;
         },
         ERR_PARTITIONS, {}, {0}, true},
        {"failed MBR read",
         [](scripted_disk &d) {
             chain_example(d);
             d.answer = [](const bios_call &c) { return c.cmd == BIOS_CMD_READ ? 0x80 : -1; };
         },
         0x80, {}, {0}, true},
    };

    FILE *saved = stderr;
    stderr = fopen("/dev/null", "w");  // the trace lines belong to the sector reads
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        scripted_disk d;
        r.make(d);
        biosdisk_use_script(&d);
        disk_sectors = 0;
        partition_entry table[MAX_PARTITIONS];
        // Filled before the call, so the zeros expected in unused slots must have been written by
        // read_partitions.
        memset(table, UNTOUCHED, sizeof table);
        EXPECT_EQ(read_partitions(0x80, table), r.result);
        // The script points at d, which is destroyed at the end of the pass.
        biosdisk_use_script(nullptr);
        EXPECT_EQ(sectors_read(d), r.reads);
        for (int n = 0; n < MAX_PARTITIONS; n++) {
            SCOPED_TRACE(n);
            if (r.untouched) {
                // Compared byte by byte instead of by field, so a write to padding would be
                // noticed too.
                const auto *bytes = reinterpret_cast<const unsigned char *>(&table[n]);
                for (size_t b = 0; b < sizeof table[n]; b++)
                    EXPECT_EQ(bytes[b], UNTOUCHED);
                continue;
            }
            auto it = r.slots.find(n);
            // A slot that the row does not list has to be zero in its four fields, also when the
            // walk ended with an error.
            slot want = it == r.slots.end() ? slot{0, 0, 0, 0} : it->second;
            EXPECT_EQ(table[n].start, want.start);
            EXPECT_EQ(table[n].length, want.length);
            EXPECT_EQ(table[n].extended, want.extended);
            EXPECT_EQ(table[n].type, want.type);
        }
    }
    fclose(stderr);
    stderr = saved;
}

}  // namespace
