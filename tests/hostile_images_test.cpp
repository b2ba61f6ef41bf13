// Hostile disks end to end: every program, on a small image damaged with a
// few byte writes, ends in bounded time with its message and exit status,
// and leaves the image as it was.
#include <ext2fs/ext2_err.h>

#include <cstdint>
#include <functional>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fixture.h"
#include "tests/support/run.h"

namespace {

// A child still running after this long is killed, and its case fails.
const char TIME_BOUND[] = "60";
// Both values are compared with the status of the run, so an expected status must be neither 124
// nor 137.
constexpr int TIMED_OUT = 124;  // timeout's status for a child it stopped
constexpr int KILLED = 128 + 9;  // and for one that would not stop

// Built from a list of two characters, so zero bytes are kept; a C string would end at the first
// one.
std::string le16(uint16_t v)
{
    return {static_cast<char>(v), static_cast<char>(v >> 8)};
}

// Low half first: 0x8002 becomes 02 80 00 00.
std::string le32(uint32_t v)
{
    return le16(static_cast<uint16_t>(v)) + le16(static_cast<uint16_t>(v >> 16));
}

// The programs end their lines with a carriage return and a line feed, so the expected texts here
// do too.
std::string number(long code)
{
    return "Error number " + std::to_string(code) + "\r\n";
}

// One 16-byte partition entry: type, first sector, count and the CHS start
// of first for 255 heads and 63 sectors per track.
std::string entry(uint8_t type, uint32_t first, uint32_t count)
{
    // For sector 1606500 this gives cylinder 100, head 0, sector 1. Cylinders that do not fit in
    // ten bits are held at 1023.
    uint32_t c = first / (255 * 63), h = first / 63 % 255, s = first % 63 + 1;
    if (c > 1023)
        c = 1023;
    std::string e(16, '\0');
    e[1] = static_cast<char>(h);
    // The sector takes the low six bits and the top two bits of the cylinder go above it: cylinder
    // 1023 sets 0xC0 here and 0xFF in the next byte.
    e[2] = static_cast<char>((s & 0x3F) | ((c >> 2) & 0xC0));
    e[3] = static_cast<char>(c);
    e[4] = static_cast<char>(type);
    // The first eight bytes end with the CHS end address, which stays zero. The start and count
    // follow at offsets 8 and 12, which the cases below overwrite directly.
    return e.substr(0, 8) + le32(first) + le32(count);
}

// A partition sector: entries from 446, the signature unless unsigned.
std::string table(const std::vector<std::string> &entries, bool signed_sector = true)
{
    // Entries not given stay zero and so count as empty. Four fill the space up to the signature,
    // 446 + 4 * 16 = 510; a fifth would run into it.
    std::string s(512, '\0');
    for (size_t i = 0; i < entries.size(); i++)
        s.replace(446 + 16 * i, 16, entries[i]);
    if (signed_sector)
        s.replace(510, 2, "\x55\xAA");
    return s;
}

// The trace line of a read of absolute sector n (63 sectors per track).
std::string trace(uint32_t n)
{
    // Sector 163 gives 163 % 63 + 1 = 38, printed as 0x26. Different sectors can therefore give
    // the same line.
    char line[40];
    snprintf(line, sizeof line, "Dump sector 0x%x:\r\n", n % 63 + 1);
    return line;
}

// The probes of a partition of unknown contents starting at n.
std::string probes(uint32_t n)
{
    // The order in which the detection reads. An ext2 file system is recognised at the second
    // read, so its expected trace leaves out the third.
    return trace(n) + trace(n + 2) + trace(n + 7);
}

// What read_sectors says of a failed read of absolute sector n.
std::string read_error(uint32_t n)
{
    // Unlike trace, this prints the absolute sector number.
    char line[40];
    snprintf(line, sizeof line, "Error reading sector 0x%x\r\n", n);
    return line;
}

const std::string HEADER = "PARTITION  LENGTH  FILE SYSTEM TYPE\r\n";

// The slot is counted from 1, so the first logical partition is 5. The length is in units of 2048
// sectors, rounded.
std::string slot_line(int slot, int mb, const std::string &word)
{
    char line[40];
    snprintf(line, sizeof line, "%7d  %5d MB  ", slot, mb);
    return line + word + "\r\n";
}

// A hand-made disk of the given sectors, zeros elsewhere.
std::string hand_made(const std::string &name, uint32_t total,
                      const std::map<uint32_t, std::string> &sectors)
{
    // The file is written out at its full size first and the given sectors are put over the zeros.
    std::string image = fixture::path(name);
    fixture::write_file(image, std::string(static_cast<size_t>(total) * 512, '\0'));
    for (const auto &[n, data] : sectors)
        fixture::poke(image, static_cast<uint64_t>(n) * 512, data);
    return image;
}

// The disk every file-system case damages: partition 1 a FAT entry with
// nothing in it, partition 2 (/dev/sdb2) an ext2 file system of 1 MiB with
// 1 KiB blocks.
struct base_disk {
    std::string image;
    std::string fs;       // the file system alone, for debugfs
    uint64_t part = 0;    // byte offset of partition 2 in the image
    uint64_t sb = 0;      // of its superblock
    // Inode numbers by path, read from debugfs once the file system exists, since they depend on
    // how the tree was copied in.
    std::map<std::string, uint32_t> ino;
    std::string listing;  // qvdir / as it comes out undamaged
};

// Directly behind the 64 sectors of partition 1, which starts at 64. In bytes it is 128 * 512 =
// 65536.
const uint32_t PART_START = 128;

// 255 bytes is the longest name an ext2 directory entry can hold, its length field being one byte.
std::string long_name()
{
    return std::string(255, 'n');
}

// A name with control bytes, bytes from 0x80 up and a line feed.
const std::string CONTROL_NAME = "c\x01\t\x1b[1m\x7f\x80\xff";
// The name is listed unescaped, so one entry comes out as two lines.
const std::string LF_NAME = "e\nf";

// Returns the first group of the match. Base 0 accepts both decimal numbers and the 0x form in
// which imap gives offsets. Output that does not match throws, so a damaging write is never aimed
// with a made-up number.
uint32_t debugfs_number(const std::string &fs, const std::string &request, const std::string &re)
{
    std::smatch m;
    std::string out = fixture::debugfs(fs, request);
    if (!std::regex_search(out, m, std::regex(re)))
        throw std::runtime_error("debugfs " + request + ": " + out);
    return static_cast<uint32_t>(std::stoul(m[1], nullptr, 0));
}

// Built on the first call and then shared. The cases copy the image and damage the copy, so the
// block and inode numbers looked up here hold for each of them.
const base_disk &base()
{
    static base_disk b = [] {
        base_disk d;
        std::string big;
        // Fourteen blocks: twelve reached directly and two through the indirect block. As 251 does
        // not divide 1024, the blocks differ from one another and a wrong or swapped block changes
        // the output.
        for (int i = 0; i < 14 * 1024; i++)
            big += static_cast<char>(i % 251);
        std::string tree = fixture::make_tree("tree", {{"a", "a\nb\n"},
                                                       {"d/f", "file in d\n"},
                                                       {"big", big},
                                                       {"names/" + CONTROL_NAME, ""},
                                                       {"names/" + LF_NAME, ""},
                                                       {"names/" + long_name(), "long\n"}});
        // The target of l fits inside the inode, while that of s is longer than the 60 bytes there
        // and gets a block of its own. The cases below need one link of each kind.
        std::vector<std::string> requests = {
            "symlink l d",
            "symlink s d/./././././././././././././././././././././././././././././././././././.",
            "mknod dev c 4 1",
            "mknod fifo p",
        };
        // Owner, group and time would otherwise come from the surroundings. 86400 seconds is the
        // Jan 2 1970 in the expected long listings.
        for (const char *p : {"l", "s", "dev"}) {
            for (const char *field : {"uid 0", "gid 0", "mtime 86400"})
                requests.push_back(std::string("sif ") + p + " " + field);
        }
        // A character device with rw-r--r--, as the long listing of dev expects it.
        requests.push_back("sif dev mode 020644");
        d.fs = fixture::make_ext2("base.fs", {1024, 1024, tree, requests, ""});
        // Partition 2 has 2048 sectors, the 1 MiB of the file system, and 32 sectors follow it.
        d.image = fixture::make_disk("base.img", PART_START + 2048 + 32,
                                     {{"6", 64, "", 64}, {"83", 2048, d.fs, PART_START}});
        d.part = PART_START * 512ull;
        // The superblock lies 1024 bytes into the file system whatever its block size.
        d.sb = d.part + 1024;
        for (const char *p : {"a", "big", "d", "d/f", "l", "s", "dev"})
            d.ino[p] = debugfs_number(d.fs, std::string("stat ") + p, R"(Inode: (\d+))");
        return d;
    }();
    return b;
}

// Byte offset in the image of an inode, and of a block, of partition 2.
uint64_t inode_at(const std::string &path)
{
    // Adds the partition's byte offset, the inode table block that imap names and the offset
    // inside that block. The lookup goes to the undamaged file system, so it works the same
    // whatever a case changes.
    const base_disk &b = base();
    uint32_t ino = b.ino.at(path);
    std::string request = "imap <" + std::to_string(ino) + ">";
    uint32_t block = debugfs_number(b.fs, request, R"(located at block (\d+))");
    uint32_t offset = debugfs_number(b.fs, request, R"(offset (0x[0-9a-fA-F]+))");
    return b.part + block * 1024ull + offset;
}

// Holds for 1 KiB blocks only, the size base() asks for: block 2 is at 65536 + 2048.
uint64_t block_at(uint32_t block)
{
    return base().part + block * 1024ull;
}

// The n-th block of the file, counted from 0, as a block number of the file system.
uint32_t block_of(const std::string &path, int n)
{
    return debugfs_number(base().fs, "bmap " + path + " " + std::to_string(n), R"((\d+))");
}

// An offset counted from the start of the whole image, not of the partition.
struct poke_at {
    uint64_t offset;
    std::string bytes;
};

// A copy of the base disk with the given writes.
std::string damaged(const std::string &name, const std::vector<poke_at> &pokes)
{
    // The writes are made in the given order, so a later one wins where two overlap. With an empty
    // list the result is a plain copy.
    std::string image = fixture::path(name);
    fixture::write_file(image, fixture::read_file(base().image));
    for (const poke_at &p : pokes)
        fixture::poke(image, p.offset, p.bytes);
    return image;
}

// Inode fields.
constexpr int I_SIZE = 4;
constexpr int I_FLAGS = 32;
// Fifteen pointers of four bytes: 0 to 11 direct, 12 the indirect block, 13 the double indirect
// one. In a short link the same 60 bytes hold the target.
constexpr int I_BLOCK = 40;

struct hostile_case {
    std::string name;
    std::function<std::string()> image;  // makes the image, returns its path
    std::vector<std::string> args;       // the program first
    std::string out;                     // standard output, exactly
    std::string err;                     // standard error, exactly or as a prefix
    // Set where the error number at the end of the message is left open.
    bool err_prefix;
    int status;
    std::string cat;                     // when set, out is debugfs's cat of this file

    // The defaults describe the usual case, a program that fails with status 1 and a message given
    // in full. A case that succeeds has to name false and 0.
    hostile_case(std::string name_, std::function<std::string()> image_, std::vector<std::string> args_,
                 std::string out_, std::string err_, bool err_prefix_ = false, int status_ = 1,
                 std::string cat_ = "")
        : name(std::move(name_)), image(std::move(image_)), args(std::move(args_)), out(std::move(out_)),
          err(std::move(err_)), err_prefix(err_prefix_), status(status_), cat(std::move(cat_))
    {
    }
};

TEST(hostile_images, every_program_ends_with_its_message_and_leaves_the_image_alone)
{
    // Done first because the block numbers and offsets below are taken from the undamaged file
    // system.
    const base_disk &b = base();
    uint32_t d_block = block_of("d", 0);
    uint32_t big_block0 = block_of("big", 0);
    // The block that holds the pointers to the last two blocks of big.
    uint32_t big_ind = debugfs_number(b.fs, "stat big", R"(\(IND\):(\d+))");
    // A block not in use, searched from 900 on. New pointer blocks are written there, so they
    // damage no other file.
    uint32_t free_block = debugfs_number(b.fs, "ffb 1 900", R"(found: (\d+))");
    const std::string root_listing = "a\r\nbig\r\nd\r\ndev\r\nfifo\r\nl\r\nlost+found\r\nnames\r\ns\r\n";
    const std::string slow_target = "d/./././././././././././././././././././././././././././././././././././.";
    // A link of mode 0777, one link, owner and group 0, the size, then
    // the old date of 86400.
    auto link_line = [](uint32_t size, const std::string &rest) {
        // The size is the one the inode claims, so a link with a damaged size shows the damaged
        // number here.
        char size_column[16];
        snprintf(size_column, sizeof size_column, "%8u ", size);
        return "lrwxrwxrwx  1     0    0 " + std::string(size_column) + "Jan  2  1970 " + rest + "\r\n";
    };
    const std::string no_part = "Cannot open ext2 file system: ";

    // A dir block of "d" whose first entry, ".", is damaged at offset 4 (rec_len) or 6 (name_len).
    auto dot_entry = [&](int field, const std::string &bytes) {
        return std::vector<poke_at>{{block_at(d_block) + field, bytes}};
    };
    // The "f" entry of "d": the third one, after "." and "..", 12 bytes each.
    const uint64_t f_entry = block_at(d_block) + 24;

    std::vector<hostile_case> cases = {
        // Partition tables.
        {"mbr_unsigned_qvtab",
         [] { return hand_made("mbr_unsigned", 200, {{0, table({entry(0x83, 63, 100)}, false)}}); },
         {"qvtab", "129"}, "", trace(0) + "Cannot read disk partitions: Disk partitioning is corrupted\r\n"},
        {"mbr_unsigned_qvdir", [] { return damaged("mbr_unsigned_dir", {{510, std::string(2, '\0')}}); },
         {"qvdir", "/"}, root_listing, "", false, 0},
        {"ebr_unsigned",
         [] {
             // The walk gets as far as the EBR and reads it, hence its trace line, and then fails
             // as for an unsigned MBR. The argument 129 is drive 0x81, the one QVDISK81 supplies.
             return hand_made("ebr_unsigned", 200,
                              {{0, table({entry(0x05, 63, 100)})}, {63, table({entry(0x83, 63, 10)}, false)}});
         },
         {"qvtab", "129"}, "", trace(0) + trace(63) + "Cannot read disk partitions: Disk partitioning is corrupted\r\n"},
        {"shorter_than_a_sector_qvtab",
         [] { return hand_made("short", 0, {{0, std::string(100, '\x55')}}); }, {"qvtab", "129"}, "",
         read_error(0) + trace(0) + "Cannot read disk partitions: " + number(4)},
        {"shorter_than_a_sector_qvdir",
         [] { return hand_made("short_dir", 0, {{0, std::string(100, '\x55')}}); }, {"qvdir"}, "",
         no_part + number(11)},
    };

    // An EBR linking to itself: its one logical partition fills slots 5 to 16.
    {
        // The table is walked to its end before a partition is examined, so the twelve EBR reads
        // come first and the probes after them. The logical partition is at 63 + 63 = 126, and its
        // ten sectors round to 0 MB.
        std::string out = HEADER, err = trace(0);
        for (int i = 0; i < 12; i++)
            err += trace(63);
        for (int i = 5; i <= 16; i++) {
            out += slot_line(i, 0, "Unknown");
            err += probes(126);
        }
        cases.push_back({"ebr_links_to_itself",
                         [] {
                             // The link is relative to the extended partition, so 0 means sector
                             // 63 again.
                             return hand_made("ebr_self", 200,
                                              {{0, table({entry(0x05, 63, 100)})},
                                               {63, table({entry(0x83, 63, 10), entry(0x05, 0, 10)})}});
                         },
                         {"qvtab", "129"}, out, err, false, 0});
    }
    // An EBR linking back to the one before it: the two alternate to slot 16.
    {
        // The first EBR links to 63 + 100 = 163 and that one back to 63 + 0. Their partitions
        // start at 126 with 2048 sectors, 1 MB, and at 226 with 4096, 2 MB, so the sizes alternate
        // in the listing.
        std::string out = HEADER, err = trace(0), probe;
        for (int i = 0; i < 12; i++)
            err += trace(i % 2 ? 163 : 63);
        for (int i = 0; i < 12; i++) {
            out += slot_line(i + 5, i % 2 ? 2 : 1, "Unknown");
            probe += probes(i % 2 ? 226 : 126);
        }
        cases.push_back({"ebr_links_to_an_earlier_one",
                         [] {
                             return hand_made("ebr_back", 300,
                                              {{0, table({entry(0x05, 63, 200)})},
                                               {63, table({entry(0x83, 63, 2048), entry(0x05, 100, 10)})},
                                               {163, table({entry(0x83, 63, 4096), entry(0x05, 0, 10)})}});
                         },
                         {"qvtab", "129"}, out, err + probe, false, 0});
    }
    // A chain of 3000 EBRs, two sectors apart: twelve are read, no more.
    {
        // EBR i is at 63 + 2 * i with its one-sector partition right behind it. The twelfth is at
        // 85; a read of 87 would mean that the limit of sixteen slots was passed.
        std::string out = HEADER, err = trace(0), probe;
        for (int i = 0; i < 12; i++) {
            err += trace(63 + 2 * i);
            out += slot_line(i + 5, 0, "Unknown");
            probe += probes(64 + 2 * i);
        }
        cases.push_back({"ebr_chain_of_thousands",
                         [] {
                             std::map<uint32_t, std::string> sectors = {{0, table({entry(0x05, 63, 6000)})}};
                             for (uint32_t i = 0; i < 3000; i++)
                                 sectors[63 + 2 * i] = table({entry(0x83, 1, 1), entry(0x05, 2 * (i + 1), 2)});
                             return hand_made("ebr_chain", 63 + 6000 + 8, sectors);
                         },
                         {"qvtab", "129"}, out, err + probe, false, 0});
    }
    // An extended partition at sector 0: the MBR is its own EBR.
    {
        // With the extended partition at 0, each EBR read brings back the MBR. Its entry 0
        // describes the ext2 partition at 128 and its entry 1 links to 0 again, so slots 5 to 16
        // repeat slot 1. The extended entry itself has no line in the listing.
        std::string out = HEADER + slot_line(1, 1, "Linux ext2"), err = trace(0);
        std::string probe = trace(PART_START) + trace(PART_START + 2);
        for (int i = 0; i < 12; i++)
            err += trace(0);
        for (int i = 0; i < 12; i++) {
            out += slot_line(i + 5, 1, "Linux ext2");
            probe += trace(PART_START) + trace(PART_START + 2);
        }
        cases.push_back({"extended_at_sector_0",
                         [] {
                             // Two entries written together replace both entries of the base disk.
                             // The signature at 510 is not touched.
                             return damaged("extended_at_0", {{446, entry(0x83, PART_START, 2048) +
                                                                        entry(0x05, 0, 10)}});
                         },
                         {"qvtab", "129"}, out, err + probe, false, 0});
    }
    // 0xFFFFFFF0 sectors are just short of 2097152 MB and are rounded up to that, which needs a
    // calculation that does not wrap at 32 bits.
    cases.push_back({"length_beyond_2_to_the_32",
                     [] { return damaged("long_length", {{446 + 16 + 12, le32(0xFFFFFFF0)}}); },
                     {"qvtab", "129"}, HEADER + slot_line(1, 0, "MS-DOS (FAT)") + slot_line(2, 2097152, "Linux ext2"),
                     trace(0) + trace(PART_START) + trace(PART_START + 2), false, 0});
    // This start is far above cylinder 1023, so the read is refused without reaching the disk and
    // only the error line appears. A start the disk can be asked for, as in the next case, leaves
    // a trace line too. The line for slot 1 has already been written when the program stops.
    cases.push_back({"start_near_2_to_the_32",
                     [] { return damaged("start_near_top", {{446 + 16 + 8, le32(0xFFFFFF00)}}); },
                     {"qvtab", "129"}, HEADER + slot_line(1, 0, "MS-DOS (FAT)"),
                     trace(0) + read_error(0xFFFFFF00) + "Disk error: " + number(4)});
    // The second entry starts at cylinder 100, far beyond the image's end.
    cases.push_back({"partition_beyond_the_end_qvtab",
                     [] { return damaged("beyond_end", {{446 + 16, entry(0x83, 1606500, 2048)}}); },
                     {"qvtab", "129"}, HEADER + slot_line(1, 0, "MS-DOS (FAT)"),
                     trace(0) + read_error(1606500) + trace(1606500) + "Disk error: " + number(4)});
    // Here the failure comes up while the file system is being opened, so the message and number
    // are not those of qvtab.
    cases.push_back({"partition_beyond_the_end_qvdir",
                     [] { return damaged("beyond_end_dir", {{446 + 16, entry(0x83, 1606500, 2048)}}); },
                     {"qvdir"}, "", no_part + number(11)});

    // What a 0x83 partition holds.
    cases.push_back({"linux_partition_holding_fat",
                     [] {
                         // The partition is opened because of its type 0x83, and what it holds is
                         // found out only from the missing magic.
                         std::string fat = fixture::make_fat("fat.fs", 1024);
                         return fixture::make_disk("fat_in_83.img", PART_START + 2048 + 32,
                                                   {{"6", 64, "", 64}, {"83", 2048, fat, PART_START}});
                     },
                     {"qvdir"}, "", no_part + number(EXT2_ET_BAD_MAGIC)});
    // The 4096 zeros cover the superblock, which takes bytes 1024 to 2047 of the partition.
    cases.push_back({"linux_partition_holding_zeros",
                     [] { return damaged("zeros_in_83", {{base().part, std::string(4096, '\0')}}); }, {"qvtype", "a"}, "",
                     no_part + number(EXT2_ET_BAD_MAGIC)});
    // The image ends 1536 bytes into the partition: the superblock is cut.
    cases.push_back({"linux_partition_under_2_kib",
                     [] {
                         // Of the superblock's 1024 bytes the first 512 are still there, magic
                         // included, so the failure is that of a short read and not of a bad
                         // magic.
                         std::string image = fixture::path("cut_83.img");
                         fixture::write_file(image, fixture::read_file(base().image).substr(0, base().part + 1536));
                         return image;
                     },
                     {"qvget", "a", fixture::path("cut_83.out")}, "", no_part + number(11)});

    // Superblocks.
    struct sb_case {
        const char *name;
        // Counted from the start of the superblock.
        int offset;
        std::string bytes;
        long code;
    };
    // Each case changes a single field, so the error number can be put down to it. 0x80000002
    // keeps a feature bit that is supported and adds one that is not. A log block size of 7 would
    // mean 1024 << 7, 128 KiB blocks.
    for (const sb_case &s : std::vector<sb_case>{
             {"superblock_bad_magic", 56, le16(0xEF54), EXT2_ET_BAD_MAGIC},
             {"superblock_revision_2", 76, le32(2), EXT2_ET_REV_TOO_HIGH},
             {"superblock_unknown_incompat_feature", 96, le32(0x80000002), EXT2_ET_UNSUPP_FEATURE},
             {"superblock_log_block_size_7", 24, le32(7), EXT2_ET_CORRUPT_SUPERBLOCK},
             {"superblock_zero_blocks_per_group", 32, le32(0), EXT2_ET_CORRUPT_SUPERBLOCK},
             {"superblock_zero_inodes_per_group", 40, le32(0), EXT2_ET_CORRUPT_SUPERBLOCK},
         }) {
        // Copied because the image is made in the loop at the end of the test, when s and its
        // vector are gone.
        std::string name = s.name;
        uint64_t at = b.sb + s.offset;
        std::string bytes = s.bytes;
        cases.push_back({name, [name, at, bytes] { return damaged(name, {{at, bytes}}); }, {"qvdir", "-l"}, "",
                         no_part + number(s.code)});
    }

    // Directory entries.
    const std::string dir_corrupted = number(EXT2_ET_DIR_CORRUPTED);
    // The entry for "." has a rec_len of 12, which leaves 4 bytes for the name. A length of 0
    // would never advance, 3 can't hold an entry, 2000 leaves the 1024-byte block, and a name of
    // 0x14 = 20 bytes runs into the next entry. Listing and lookup are both tried, as they report
    // the error in different words.
    for (const auto &[name, field, bytes] : std::vector<std::tuple<std::string, int, std::string>>{
             {"rec_len_0", 4, le16(0)},
             {"rec_len_3", 4, le16(3)},
             {"rec_len_past_the_block", 4, le16(2000)},
             {"name_len_beyond_rec_len", 6, std::string(1, '\x14')},
         }) {
        // Held in variables of their own, which the two closures below copy, since the loop's
        // values are gone when they run.
        auto pokes = dot_entry(field, bytes);
        std::string image_name = "dirent_" + name;
        cases.push_back({"dirent_" + name + "_qvdir", [image_name, pokes] { return damaged(image_name, pokes); },
                         {"qvdir", "d"}, "", "Cannot read directory: " + dir_corrupted});
        cases.push_back({"dirent_" + name + "_qvtype",
                         [image_name, pokes] { return damaged(image_name + "_type", pokes); },
                         {"qvtype", "d/f"}, "", "Cannot find source file: " + dir_corrupted});
    }
    // Inode 0 marks an unused entry, so f disappears from the listing without an error.
    cases.push_back({"dirent_inode_0_qvdir", [&] { return damaged("dirent_ino_0", {{f_entry, le32(0)}}); },
                     {"qvdir", "d"}, "", "", false, 0});
    // For a lookup the same entry means that the file does not exist.
    cases.push_back({"dirent_inode_0_qvtype", [&] { return damaged("dirent_ino_0_type", {{f_entry, le32(0)}}); },
                     {"qvtype", "d/f"}, "", "Cannot find source file: " + number(EXT2_ET_FILE_NOT_FOUND)});
    // The short listing prints names without reading their inodes, so the impossible number goes
    // unnoticed.
    cases.push_back({"dirent_inode_beyond_count_short",
                     [&] { return damaged("dirent_ino_big", {{f_entry, le32(100000)}}); }, {"qvdir", "d"},
                     "f\r\n", "", false, 0});
    // The long listing needs the inode and fails on it, before any line is written.
    cases.push_back({"dirent_inode_beyond_count_long",
                     [&] { return damaged("dirent_ino_big_l", {{f_entry, le32(100000)}}); }, {"qvdir", "-l", "d"},
                     "", "Cannot read file information: " + number(EXT2_ET_BAD_INODE_NUM)});
    // The lookup of the name succeeds, so the message is the one about the inode and not about
    // finding the file.
    cases.push_back({"dirent_inode_beyond_count_qvtype",
                     [&] { return damaged("dirent_ino_big_t", {{f_entry, le32(100000)}}); }, {"qvtype", "d/f"},
                     "", "Cannot read inode information: " + number(EXT2_ET_BAD_INODE_NUM)});

    // Group 0's inode table moved far outside the file system.
    cases.push_back({"inode_table_outside",
                     [&] { return damaged("itable_out", {{block_at(2) + 8, le32(0x00100000)}}); }, {"qvdir", "-l"},
                     "", "Cannot find file: Error number ", true});

    // Symbolic links.
    const uint64_t l_inode = inode_at("l"), s_inode = inode_at("s");
    // The 60 bytes fill the pointer array with no null behind them. The listing shows exactly
    // those and stops at the end of the array, while the size column still says 1.
    cases.push_back({"fast_symlink_without_nul",
                     [&] { return damaged("fast_no_nul", {{l_inode + I_BLOCK, std::string(60, 'x')}}); },
                     {"qvdir", "-l", "l"}, link_line(1, "l -> " + std::string(60, 'x')), "", false, 0});
    // Whatever part of the x's is taken as the target, no such name exists.
    cases.push_back({"fast_symlink_without_nul_lookup",
                     [&] { return damaged("fast_no_nul_t", {{l_inode + I_BLOCK, std::string(60, 'x')}}); },
                     {"qvtype", "l/f"}, "", "Cannot find source file: " + number(EXT2_ET_FILE_NOT_FOUND)});
    // A link whose target can't be had is still listed, without the arrow, and the program
    // succeeds.
    cases.push_back({"slow_symlink_block_0", [&] { return damaged("slow_0", {{s_inode + I_BLOCK, le32(0)}}); },
                     {"qvdir", "-l", "s"}, link_line(slow_target.size(), "s"), "", false, 0});
    cases.push_back({"slow_symlink_block_0_lookup",
                     [&] { return damaged("slow_0_t", {{s_inode + I_BLOCK, le32(0)}}); }, {"qvtype", "s/f"}, "",
                     "Cannot find source file: " + number(EXT2_ET_FILE_NOT_FOUND)});
    // Block 0x00FFFFFF is far beyond the 1024 blocks of the file system. The listing treats it
    // like a missing block.
    cases.push_back({"slow_symlink_block_outside",
                     [&] { return damaged("slow_out", {{s_inode + I_BLOCK, le32(0x00FFFFFF)}}); },
                     {"qvdir", "-l", "s"}, link_line(slow_target.size(), "s"), "", false, 0});
    // A lookup has to read the target, so here the failed read is reported, where block 0 gave a
    // name not found.
    cases.push_back({"slow_symlink_block_outside_lookup",
                     [&] { return damaged("slow_out_t", {{s_inode + I_BLOCK, le32(0x00FFFFFF)}}); },
                     {"qvget", "s/f", fixture::path("slow_out.out")}, "", "Cannot find source file: " + number(11)});
    // Longer than its block: the library would parse past the block it read.
    cases.push_back({"slow_symlink_longer_than_its_block",
                     [&] { return damaged("slow_long", {{s_inode + I_SIZE, le32(5000)}}); }, {"qvdir", "-l", "s"},
                     link_line(5000, "s -> " + slow_target), "", false, 0});
    // The three programs have to refuse the same link. They differ in how they announce the error,
    // and qvget needs a destination as well.
    for (const char *prog : {"qvdir", "qvtype", "qvget"}) {
        std::vector<std::string> args = {prog, "s/f"};
        if (std::string(prog) == "qvget")
            args.push_back(fixture::path("slow_long.out"));
        std::string context = std::string(prog) == "qvdir" ? "Cannot find file: " : "Cannot find source file: ";
        cases.push_back({std::string("slow_symlink_longer_than_its_block_lookup_") + prog,
                         [prog] {
                             return damaged(std::string("slow_long_") + prog,
                                            {{inode_at("s") + I_SIZE, le32(5000)}});
                         },
                         args, "", context + number(EXT2_ET_INODE_CORRUPTED)});
    }

    // An inline-data link of 5000 bytes: the library would copy its data
    // into a buffer of i_size bytes and parse that.
    cases.push_back({"inline_data_symlink_longer_than_a_block",
                     [] {
                         // The feature bit in the superblock and the flag in the inode are both
                         // needed for the link to count as inline data. The size of 5000 is the
                         // damage proper.
                         return damaged("inline_long", {{base().sb + 96, le32(0x8002)},
                                                        {inode_at("s") + I_SIZE, le32(5000)},
                                                        {inode_at("s") + I_FLAGS, le32(0x10000000)}});
                     },
                     {"qvtype", "s/f"}, "", "Cannot find source file: " + number(EXT2_ET_INODE_CORRUPTED)});

    // Block pointers of a regular file.
    const uint64_t big_inode = inode_at("big"), a_inode = inode_at("a");
    cases.push_back({"block_pointer_outside",
                     [&] { return damaged("block_out", {{a_inode + I_BLOCK, le32(0x00FFFFFF)}}); },
                     {"qvtype", "a"}, "", "Cannot read source file\r\n"});
    cases.push_back({"block_pointers_repeated",
                     [&] {
                         // Pointers 1 and 2 are set to block 0 of the file, so its first 1024
                         // bytes come three times. The expected output is what debugfs reads from
                         // the same damaged image.
                         return damaged("block_rep", {{big_inode + I_BLOCK + 4, le32(big_block0) + le32(big_block0)}});
                     },
                     {"qvtype", "-b", "big"}, "", "", false, 0, "big"});
    // The first pointer in the indirect block belongs to block 12 of the file, so the pointer
    // block itself is output as data there. The file's size bounds the reading, so nothing goes
    // round in circles.
    cases.push_back({"indirect_block_pointing_at_itself",
                     [&] { return damaged("ind_self", {{block_at(big_ind), le32(big_ind)}}); }, {"qvtype", "-b", "big"},
                     "", "", false, 0, "big"});
    cases.push_back({"double_indirect_pointing_at_itself",
                     [&] {
                         // Pointer 13 serves the blocks from 12 + 256 = 268 on. The file has 14,
                         // so the loop is in place but the contents stay as they were.
                         return damaged("dind_self", {{big_inode + I_BLOCK + 13 * 4, le32(free_block)},
                                                      {block_at(free_block), le32(free_block)}});
                     },
                     {"qvtype", "-b", "big"}, "", "", false, 0, "big"});

    // A directory whose 268 blocks are all its first one.
    {
        // Twelve direct pointers and the 256 in one indirect block make 268. Each pass over the
        // same block lists f once more, so the output is long but has an end.
        const uint64_t d_inode = inode_at("d");
        std::string same;
        for (int i = 0; i < 12; i++)
            same += le32(d_block);
        std::string ind;
        for (int i = 0; i < 256; i++)
            ind += le32(d_block);
        std::string out;
        for (int i = 0; i < 268; i++)
            out += "f\r\n";
        cases.push_back({"directory_block_map_repeating_one_block",
                         [=] {
                             // The size has to grow along with the pointers, or the listing would
                             // stop after the first block. The pointer behind the twelve direct
                             // ones names the new indirect block.
                             return damaged("dir_repeat", {{d_inode + I_SIZE, le32(268 * 1024)},
                                                           {d_inode + I_BLOCK, same + le32(free_block)},
                                                           {block_at(free_block), ind}});
                         },
                         {"qvdir", "d"}, out, "", false, 0});
    }

    // A device whose first block pointer has every bit set.
    cases.push_back({"device_all_bits_set",
                     [&] { return damaged("dev_bits", {{inode_at("dev") + I_BLOCK, le32(0xFFFFFFFF)}}); },
                     {"qvdir", "-l", "dev"}, "crw-r--r--  1     0    0 16777215, 255 Jan  2  1970 dev\r\n", "", false,
                     0});

    // Names with control bytes, a line feed, and 255 bytes.
    cases.push_back({"names_listed_as_they_are", [] { return damaged("names", {}); }, {"qvdir", "names"},
                     CONTROL_NAME + "\r\ne\r\nf\r\n" + long_name() + "\r\n", "", false, 0});
    // The longest possible name also has to pass through the command line and the lookup
    // unshortened.
    cases.push_back({"name_of_255_bytes_copied", [] { return damaged("names_type", {}); },
                     {"qvtype", "names/" + long_name()}, "long\r\n", "", false, 0});

    for (const hostile_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Images are made one at a time, just before their run, by the closures collected above.
        std::string image = c.image();
        std::string before = fixture::sha256(image);
        // After 60 seconds the child is told to stop, and 5 seconds later it is killed if it is
        // still there.
        std::vector<std::string> argv = {"/usr/bin/timeout", "-k", "5", TIME_BOUND, program(c.args[0])};
        argv.insert(argv.end(), c.args.begin() + 1, c.args.end());
        run_result r = run(argv, {{"QVDISK81", image}});
        // An assertion, so a program that hangs ends the whole test instead of using up the time
        // bound again in each later case.
        ASSERT_TRUE(r.status != TIMED_OUT && r.status != KILLED) << "ran longer than " << TIME_BOUND << " s";
        std::string out = c.out;
        if (!c.cat.empty()) {
            // Lets debugfs open the partition inside the damaged image, 65536 bytes in.
            std::string device = image + "?offset=" + std::to_string(base().part);
            out = fixture::debugfs(device, "cat " + c.cat);
            // Without this, a debugfs that failed would leave an empty text, and a program that
            // printed nothing would pass.
            ASSERT_FALSE(out.empty());
        }
        EXPECT_EQ(r.out, out);
        if (c.err_prefix)
            EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
        else
            EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
        // Checked after failures and successes alike: the programs may read the disk but must not
        // change a byte of it.
        EXPECT_EQ(fixture::sha256(image), before);
    }
}

}  // namespace
