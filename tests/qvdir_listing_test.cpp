// qvdir end to end on images made by the real tools, checked against debugfs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/fixture.h"
#include "tests/support/run.h"

namespace {

// Unsigned and 32 bits wide like the times it is combined with; 180 * DAY is 15552000, well within
// range.
constexpr uint32_t DAY = 86400;
const std::string LONG_TARGET =
    "/a/rather/long/target/that/does/not/fit/in/the/inode/itself/but/needs/a/block/of/its/own/x";
// With its NUL this target fills the 60 bytes that an inode has for block numbers, which is where
// ext2 keeps short targets.
const std::string FAST59 = "fast-link-of-fifty-nine-bytes-which-is-the-longest-in-i-blk";
// 190 letters and the 10 characters of "-200-bytes" make the 200.
const std::string NAME200 = std::string(190, 'n') + "-200-bytes";

std::string seq_name(int i)
{
    char name[16];
    // Three digits with leading zeros make the order by name the order by number, from f000 to
    // f249.
    snprintf(name, sizeof name, "f%03d", i);
    return name;
}

// The test's "now", fixed when the image is made; times near it are relative to it.
uint32_t image_now()
{
    static uint32_t now = static_cast<uint32_t>(time(nullptr));
    return now;
}

// There is no environment here as a member; qvdir() makes one from image for each run.
struct disk {
    std::string image;
    std::string device;  // partition 2 for debugfs
};

// A disk whose partition 2 holds every kind of entry qvdir lists.
const disk &main_disk()
{
    // Built once and shared by the tests below, which only read it. A test that needs a damaged
    // disk builds its own.
    static disk d = [] {
        // A key that ends in a slash asks for a directory without files; debugfs fills times and
        // special later. "-l" is a file whose name looks like an option.
        std::map<std::string, std::string> files = {
            {"hello.txt", "hello\n"}, {"-l", "dash\n"},      {"suid", "#!\n"},
            {"owner", "o\n"},         {".hidden", "h\n"},    {"dir/B", "B"},
            {"dir/a", "a"},           {"dir/c", "c"},        {"dir/.dot", "."},
            {"dir/\xc3\xa9", "e"},    {"long/" + NAME200, "200\n"},
            {"times/", ""},           {"special/", ""},
            {"empty/", ""},
        };
        for (int i = 0; i < 250; i++)
            files["many/" + seq_name(i)] = "";
        // 99 and 100 files lie on the two sides of the limit that NoMemoryForTheEntries sets.
        for (int i = 0; i < 99; i++)
            files["n99/" + seq_name(i)] = "";
        for (int i = 0; i < 100; i++)
            files["n100/" + seq_name(i)] = "";
        fixture::ext2_recipe recipe;
        recipe.tree = fixture::make_tree("tree", files);
        uint32_t now = image_now();
        // The values are picked to show in the listing: uid 70000 is 65536 + 4464 and lists as
        // 4464, gid 131073 lists as 1, and size 0x80000000 turns negative. The commands run in
        // order: "cd special" sends the next links there, and "cd /" must follow because the later
        // names are relative to the root. The last block pointer is bytes 56 to 59 of a short
        // target, so fast60 ends in "AAAA".
        recipe.debugfs = {
            "mknod cdev c 4 1", "sif cdev mode 020644", "mknod bdev b 8 3",
            "sif bdev mode 060660", "mknod fifo p", "sif fifo mode 010644", "mknod sock p",
            "sif sock mode 0140755", "write /dev/null odd", "sif odd mode 0170644",
            "sif suid mode 0106755", "sif owner uid 70000", "sif owner gid 131073",
            "write /dev/null big", "sif big size 0x80000000",
            "symlink link hello.txt", "symlink longlink " + LONG_TARGET,
            // Links whose targets debugfs cannot show, apart from the rest.
            "cd special", "symlink badlink " + LONG_TARGET,
            "sif badlink block[0] 20000",  // past the end of the disk
            "symlink fast60 " + FAST59,
            "sif fast60 block[TIND] 0x41414141",  // no NUL left in the 60 bytes
            "cd /",
            "sif dir/a mtime @1000000300", "sif dir/B mtime @1000000100",
            "sif dir/c mtime @1000000200", "sif dir/\xc3\xa9 mtime @1000000200",
            "sif dir/.dot mtime @1000000400",
        };
        // 1000000000 is 01:46:40 UTC on 9 September 2001. A fixed time long past lets
        // SingleEntries spell out whole lines.
        for (const char *n : {"hello.txt", "-l", "suid", "owner", "cdev", "bdev", "fifo", "sock",
                              "odd", "big", "link", "longlink", "special/badlink", "special/fast60", "dir",
                              "/"})
            recipe.debugfs.push_back(std::string("sif ") + n + " mtime @1000000000");
        // The edges keep 120 seconds of distance because qvdir reads the clock later than
        // image_now() did. edge_recent counts as recent only while the tests run within those two
        // minutes.
        const std::map<std::string, uint32_t> times = {
            {"old", now - 200 * DAY},        {"recent", now - 3600},
            {"future", now + 30 * DAY},      {"edge_recent", now - 180 * DAY + 120},
            {"edge_old", now - 180 * DAY - 120},
        };
        for (const auto &[name, t] : times) {
            recipe.debugfs.push_back("write /dev/null times/" + name);
            recipe.debugfs.push_back("sif times/" + name + " mtime @" + std::to_string(t));
        }
        std::string fs = fixture::make_ext2("main.ext2", recipe);
        // Whole cylinders of 255 x 63 sectors, so the BIOS sees the disk.
        std::string image = fixture::make_disk("main.img", 2 * 16065,
                                               {{"6", 2048, ""}, {"83", 8192, fs}});
        return disk{image, fixture::partition_device(image, 2)};
    }();
    return d;
}

run_result qvdir(const std::vector<std::string> &args, const std::string &image,
                 const std::map<std::string, std::string> &extra = {})
{
    std::vector<std::string> argv = {program("qvdir")};
    argv.insert(argv.end(), args.begin(), args.end());
    std::map<std::string, std::string> env = {{"QVDISK81", image}};
    // insert() leaves existing keys alone, so extra can add variables but cannot replace QVDISK81.
    env.insert(extra.begin(), extra.end());
    return run(argv, env);
}

// ---- what debugfs says

struct entry_info {
    // debugfs_ls() fills in ino and name only; the other members keep these defaults until
    // debugfs_stat() is asked.
    uint32_t ino = 0;
    std::string name;
    std::string type;  // debugfs's word: regular, directory, symlink, ...
    unsigned mode = 0;  // low 12 bits
    uint32_t uid = 0, gid = 0, links = 0, size = 0, mtime = 0;
    unsigned major = 0, minor = 0;
    std::string target;  // of a symbolic link
};

std::string match(const std::string &text, const std::string &re)
{
    std::smatch m;
    // Gives the first capture group of the first match. When debugfs words something differently,
    // the exception shows its whole answer and no empty value slips into the expected lines.
    if (!std::regex_search(text, m, std::regex(re)))
        throw std::runtime_error("debugfs said no " + re + " in:\n" + text);
    return m[1];
}

entry_info debugfs_stat(const std::string &device, const std::string &recipe,
                        const std::string &name)
{
    // recipe is what debugfs is asked for, a path or an inode number in angle brackets; name is
    // only stored, for the caller to print.
    std::string s = fixture::debugfs(device, "stat " + recipe);
    entry_info e;
    e.name = name;
    e.ino = std::stoul(match(s, R"(Inode: (\d+))"));
    // The optional second word is for "character special" and "block special"; the other types are
    // one word.
    e.type = match(s, R"(Type: (\S+( special)?))");
    // debugfs prints the permission bits in octal, hence base 8.
    e.mode = std::stoul(match(s, R"(Mode: +([0-7]+))"), nullptr, 8);
    e.uid = std::stoul(match(s, R"(User: +(\d+))"));
    e.gid = std::stoul(match(s, R"(Group: +(\d+))"));
    e.links = std::stoul(match(s, R"(Links: (\d+))"));
    e.size = std::stoul(match(s, R"(Size: (\d+))"));
    // Eight hexadecimal digits are the 32 bits of seconds: 0x3b9aca00 is 1000000000.
    e.mtime = std::stoul(match(s, R"(mtime: 0x([0-9a-f]{8}))"), nullptr, 16);
    // Other types have no such line, and match() would throw.
    if (e.type == "character special" || e.type == "block special") {
        e.major = std::stoul(match(s, R"(Device major/minor number: (\d+):)"));
        e.minor = std::stoul(match(s, R"(Device major/minor number: \d+:(\d+))"));
    }
    if (e.type == "symlink") {
        std::smatch m;
        // stat shows the target only when it is stored in the inode. A longer one, such as that of
        // longlink, lies in a data block and is read with cat.
        if (std::regex_search(s, m, std::regex("Fast link dest: \"(.*)\"\n")))
            e.target = m[1];
        else
            e.target = fixture::debugfs(device, "cat " + recipe);
    }
    return e;
}

// The entries of a directory in directory order: inode number and name.
std::vector<entry_info> debugfs_ls(const std::string &device, const std::string &dir)
{
    std::vector<entry_info> list;
    std::string out = fixture::debugfs(device, "ls -p " + dir);
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        std::string line = out.substr(pos, end - pos);
        pos = end == std::string::npos ? out.size() : end + 1;
        // Skips blank lines and whatever else is not an entry.
        if (line.size() < 2 || line[0] != '/')
            continue;
        // /ino/mode/uid/gid/name/size/
        std::vector<size_t> slash;
        for (size_t i = 0; i < line.size() && slash.size() < 5; i++)
            if (line[i] == '/')
                slash.push_back(i);
        // Starting one before the final slash finds the slash between name and size, even if the
        // size is empty. In "/12/100644/0/0/a/6/" the fifth slash is at 14 and this one at 16,
        // which leaves "a" at 15.
        size_t last = line.rfind('/', line.size() - 2);
        entry_info e;
        e.ino = std::stoul(line.substr(1, slash[1] - 1));
        e.name = line.substr(slash[4] + 1, last - slash[4] - 1);
        list.push_back(e);
    }
    return list;
}

// ---- the expected lines, from debugfs's facts

std::string time_column(uint32_t mtime, uint32_t now, long zone_offset)
{
    // zone_offset is in seconds east of UTC. Adding it and then splitting the sum with gmtime_r()
    // gives local time without touching TZ in the test process.
    time_t t = static_cast<time_t>(mtime) + zone_offset;
    struct tm tm;
    gmtime_r(&t, &tm);
    char text[32];
    // The age is judged on the unshifted mtime, so the zone has no part in it. A file exactly 180
    // days old still counts as recent.
    bool old = mtime < now - 180 * DAY;
    // Both forms are 13 characters wide, "Sep  9  2001 " and "Sep  9 01:46 ", which is why the
    // year has two spaces before it.
    strftime(text, sizeof text, old ? "%b %e  %Y " : "%b %e %H:%M ", &tm);
    return text;
}

std::string long_columns(const entry_info &e, uint32_t now, long zone_offset = 0)
{
    static const std::map<std::string, char> letters = {
        {"regular", '-'}, {"directory", 'd'},       {"symlink", 'l'},     {"FIFO", 'p'},
        {"socket", 's'},  {"character special", 'c'}, {"block special", 'b'}};
    auto it = letters.find(e.type);
    // A type without a letter becomes '?', as for the entry odd, whose type bits match no known
    // kind.
    std::string line(1, it == letters.end() ? '?' : it->second);
    // Bit 8 is the owner's r and bit 0 the x of the others: 0644 gives "rw-r--r--". The bits above
    // 8 are not shown, so suid with 06755 reads "rwxr-xr-x".
    for (int bit = 8; bit >= 0; bit--)
        line += (e.mode >> bit & 1) ? "rwx"[(8 - bit) % 3] : '-';
    char text[64];
    // Only the low 16 bits of the ids are expected, so 70000 shows as 4464.
    snprintf(text, sizeof text, " %2u  %4u %4u ", e.links, e.uid & 0xFFFF, e.gid & 0xFFFF);
    line += text;
    // line[0] is the type letter set above. Both forms fill 9 characters, which keeps the dates
    // aligned, and the size is printed signed to match qvdir's -2147483648.
    if (line[0] == 'c' || line[0] == 'b')
        snprintf(text, sizeof text, "%3u, %3u ", e.major, e.minor);
    else
        snprintf(text, sizeof text, "%8d ", static_cast<int32_t>(e.size));
    return line + text + time_column(e.mtime, now, zone_offset);
}

struct listing_options {
    bool a = false, i = false, l = false, r = false, t = false;
};

// Takes the letters without the dash; order and repeats make no difference, and letters it does
// not know are ignored.
listing_options parse(const std::string &opts)
{
    listing_options o;
    for (char c : opts) {
        o.a |= c == 'a';
        o.i |= c == 'i';
        o.l |= c == 'l';
        o.r |= c == 'r';
        o.t |= c == 't';
    }
    return o;
}

// What qvdir -opts dir prints, told by debugfs.
std::string expected_listing(const std::string &device, const std::string &dir,
                             const std::string &opts, long zone_offset = 0)
{
    // The clock is read afresh instead of using image_now(), because qvdir judges the age of a
    // file by the time of its own run.
    uint32_t now = static_cast<uint32_t>(time(nullptr));
    listing_options o = parse(opts);
    std::vector<entry_info> list;
    for (const entry_info &e : debugfs_ls(device, dir)) {
        // This drops "." and ".." along with the hidden files.
        if (e.name[0] == '.' && !o.a)
            continue;
        // A stat is one more debugfs request per entry, so it is made only if the columns or the
        // times are needed. Asking by inode number avoids passing on names like "-l" or ones with
        // bytes outside ASCII.
        list.push_back(o.l || o.t ? debugfs_stat(device, "<" + std::to_string(e.ino) + ">", e.name)
                                  : e);
    }
    // Stable, so entries with equal times keep their directory order, under -r as well. In /dir, c
    // and the name \xc3\xa9 share a time and depend on this.
    std::stable_sort(list.begin(), list.end(), [&](const entry_info &x, const entry_info &y) {
        if (o.t)
            return o.r ? x.mtime < y.mtime : x.mtime > y.mtime;
        // std::string compares bytes as unsigned values, which gives B, a, c and then \xc3\xa9 in
        // /dir.
        return o.r ? x.name > y.name : x.name < y.name;
    });
    std::string out;
    for (const entry_info &e : list) {
        char ino[16];
        snprintf(ino, sizeof ino, "%5u ", e.ino);
        if (o.i)
            out += ino;
        if (o.l)
            out += long_columns(e, now, zone_offset);
        out += e.name;
        // Without l the target is left out, even when -t has caused it to be fetched.
        if (o.l && e.type == "symlink")
            out += " -> " + e.target;
        out += "\r\n";
    }
    return out;
}

// ---- directory listings

TEST(QvdirListing, DirectoriesAsDebugfsSeesThem)
{
    const disk &d = main_disk();
    struct row {
        std::string dir, opts;
    } rows[] = {
        {"/dir", ""},    {"/dir", "a"},   {"/dir", "i"},    {"/dir", "r"},   {"/dir", "t"},
        {"/dir", "tr"},  {"/dir", "ta"},  {"/dir", "l"},    {"/dir", "la"},  {"/dir", "lai"},
        {"/dir", "lt"},  {"/dir", "ltr"}, {"/dir", "lr"},   {"/", ""},       {"/", "a"},
        {"/", "ai"},     {"/", "r"},      {"/many", "i"},   {"/many", "ria"}, {"/n100", ""},
        {"/long", "a"},   {"/empty", "l"},  // nothing but "." and ".."
    };
    for (const row &r : rows) {
        SCOPED_TRACE("qvdir -" + r.opts + " " + r.dir);
        // Without options the argument is left out entirely, since a lone "-" would be a different
        // command line.
        run_result res = qvdir(r.opts.empty() ? std::vector<std::string>{r.dir}
                                              : std::vector<std::string>{"-" + r.opts, r.dir},
                               d.image);
        EXPECT_EQ(res.out, expected_listing(d.device, r.dir, r.opts));
        EXPECT_EQ(res.err, "");
        EXPECT_EQ(res.status, 0);
    }
}

// The long form of a whole directory, every type in it.
TEST(QvdirListing, LongRootListingMatchesDebugfs)
{
    const disk &d = main_disk();
    // ltr reverses the order of the times but not of the entries that share 1000000000; those must
    // stay in directory order.
    for (const char *opts : {"la", "lai", "ltr"}) {
        SCOPED_TRACE(opts);
        run_result res = qvdir({std::string("-") + opts, "/"}, d.image);
        EXPECT_EQ(res.out, expected_listing(d.device, "/", opts));
        EXPECT_EQ(res.status, 0);
    }
}

// The exact bytes of qvdir's lines; debugfs made these inodes so.
TEST(QvdirListing, SingleEntries)
{
    const disk &d = main_disk();
    // The inode number is up to the tools that made the image, so it is asked for and not written
    // down.
    uint32_t hello = debugfs_stat(d.device, "/hello.txt", "").ino;
    char hello_i[64];
    snprintf(hello_i, sizeof hello_i, "%5u /hello.txt\r\n", hello);
    // The links of / are its own two and one from each of its nine subdirectories, lost+found
    // included, which makes 11; a new directory in main_disk() changes that. A link named on the
    // command line is listed itself, not its target. The NAME200 file has no fixed time, so its
    // column is computed.
    struct row {
        std::vector<std::string> args;
        std::string out;
    } rows[] = {
        {{"/hello.txt"}, "/hello.txt\r\n"},
        {{"hello.txt"}, "hello.txt\r\n"},
        {{"-i", "/hello.txt"}, hello_i},
        {{"-l", "/hello.txt"}, "-rw-r--r--  1     0    0        6 Sep  9  2001 /hello.txt\r\n"},
        {{"-ll", "/hello.txt"}, "-rw-r--r--  1     0    0        6 Sep  9  2001 /hello.txt\r\n"},
        {{"-latr", "/hello.txt"}, "-rw-r--r--  1     0    0        6 Sep  9  2001 /hello.txt\r\n"},
        {{"-d", "/dir"}, "/dir\r\n"},
        {{"-ld", "/dir"}, "drwxr-xr-x  2     0    0     1024 Sep  9  2001 /dir\r\n"},
        {{"-d", "/"}, "/\r\n"},
        {{"-d"}, ".\r\n"},
        {{"-ld", "/"}, "drwxr-xr-x 11     0    0     1024 Sep  9  2001 /\r\n"},
        {{"-l", "/link"}, "lrwxrwxrwx  1     0    0        9 Sep  9  2001 /link -> hello.txt\r\n"},
        {{"/link"}, "/link\r\n"},
        {{"-l", "/longlink"}, "lrwxrwxrwx  1     0    0       90 Sep  9  2001 /longlink -> " +
                                  LONG_TARGET + "\r\n"},
        {{"-l", "/special/badlink"},
         "lrwxrwxrwx  1     0    0       90 Sep  9  2001 /special/badlink\r\n"},
        {{"-l", "/special/fast60"}, "lrwxrwxrwx  1     0    0       59 Sep  9  2001 /special/fast60 -> " +
                                FAST59.substr(0, 56) + "AAAA\r\n"},
        {{"-l", "/cdev"}, "crw-r--r--  1     0    0   4,   1 Sep  9  2001 /cdev\r\n"},
        {{"-l", "/bdev"}, "brw-rw----  1     0    0   8,   3 Sep  9  2001 /bdev\r\n"},
        {{"-l", "/fifo"}, "prw-r--r--  1     0    0        0 Sep  9  2001 /fifo\r\n"},
        {{"-l", "/sock"}, "srwxr-xr-x  1     0    0        0 Sep  9  2001 /sock\r\n"},
        {{"-l", "/odd"}, "?rw-r--r--  1     0    0        0 Sep  9  2001 /odd\r\n"},
        {{"-l", "/suid"}, "-rwxr-xr-x  1     0    0        3 Sep  9  2001 /suid\r\n"},
        {{"-l", "/owner"}, "-rw-r--r--  1  4464    1        2 Sep  9  2001 /owner\r\n"},
        {{"-l", "/big"}, "-rw-rw-rw-  1     0    0 -2147483648 Sep  9  2001 /big\r\n"},
        {{"-l", "/long/" + NAME200},
         "-rw-r--r--  1     0    0        4 " + time_column(
             debugfs_stat(d.device, "/long/" + NAME200, "").mtime,
             static_cast<uint32_t>(time(nullptr)), 0) + "/long/" + NAME200 + "\r\n"},
        {{"--", "-l"}, "-l\r\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE("qvdir " + r.args[0]);
        run_result res = qvdir(r.args, d.image);
        EXPECT_EQ(res.out, r.out);
        EXPECT_EQ(res.err, "");
        EXPECT_EQ(res.status, 0);
    }
    // A link whose block cannot be read shows no target, and the listing goes on.
    run_result special = qvdir({"-l", "/special"}, d.image);
    // Inside a directory the names come without a path. badlink keeps its size column of 90 but
    // gets no arrow.
    EXPECT_EQ(special.out, "lrwxrwxrwx  1     0    0       90 Sep  9  2001 badlink\r\n"
                           "lrwxrwxrwx  1     0    0       59 Sep  9  2001 fast60 -> " +
                               FAST59.substr(0, 56) + "AAAA\r\n");
    EXPECT_EQ(special.status, 0);

    // The literal lines above say what debugfs says of the same inodes.
    uint32_t now = static_cast<uint32_t>(time(nullptr));
    for (const char *name : {"/hello.txt", "/cdev", "/bdev", "/fifo", "/sock", "/odd", "/suid",
                             "/owner", "/big", "/link"}) {
        SCOPED_TRACE(name);
        std::string line = qvdir({"-l", name}, d.image).out;
        // Only the part before the name is compared: the columns that long_columns() builds from
        // debugfs's facts.
        EXPECT_EQ(line.substr(0, line.find(name)), long_columns(debugfs_stat(d.device, name, name), now));
    }
}

// The 180-day rule, against "now" as the program reads it, in UTC and in a zone.
TEST(QvdirListing, TimeColumn)
{
    const disk &d = main_disk();
    struct zone {
        std::map<std::string, std::string> env;
        // POSIX counts TZ offsets westward, so "UTC-2" is two hours east of UTC, or +7200 seconds.
        long offset;
    } zones[] = {{{}, 0}, {{{"TZ", "UTC-2"}}, 7200}};
    for (const zone &z : zones) {
        SCOPED_TRACE(z.env.empty() ? "TZ unset" : "TZ=UTC-2");
        // The regular expression below also fixes the order: its dot does not match a line end, so
        // each line has to follow directly on the one before.
        run_result res = qvdir({"-lt", "/times"}, d.image, z.env);
        EXPECT_EQ(res.out, expected_listing(d.device, "/times", "lt", z.offset));
        // Newest first; the year for the old ones, the time of day for the others.
        EXPECT_TRUE(std::regex_search(
            res.out, std::regex(" \\d\\d:\\d\\d future\r\n.* \\d\\d:\\d\\d recent\r\n"
                                ".* \\d\\d:\\d\\d edge_recent\r\n.*  \\d{4} edge_old\r\n"
                                ".*  \\d{4} old\r\n$")))
            << res.out;
    }
    // An old time in a zone with summer time: a day earlier than in UTC.
    EXPECT_EQ(qvdir({"-l", "/hello.txt"}, d.image, {{"TZ", "EST5EDT"}}).out,
              "-rw-r--r--  1     0    0        6 Sep  8  2001 /hello.txt\r\n");
    // Two hours east it is 03:46 on the same day; in EST5EDT, four hours behind UTC in September,
    // it was still 21:46 on the 8th.
    EXPECT_EQ(qvdir({"-l", "/hello.txt"}, d.image, {{"TZ", "UTC-2"}}).out,
              "-rw-r--r--  1     0    0        6 Sep  9  2001 /hello.txt\r\n");
}

// ---- what goes wrong

TEST(QvdirErrors, UsageAndLookup)
{
    const disk &d = main_disk();
    const std::string usage = "usage: qvdir [-adiltr] [file]\r\n";
    // An option after the file name counts as a second name and gives the usage line. A missing
    // name and a path that leads through a plain file give different numbers. In the last row
    // QVDEV points to partition 1, for which main_disk() supplies no file system.
    struct row {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string err;
    } rows[] = {
        {{"/", "-l"}, {}, usage},
        {{"-h"}, {}, usage},
        {{"-lx", "/"}, {}, usage},
        {{"/dir", "/"}, {}, usage},
        {{"/missing"}, {}, "Cannot find file: Error number 2133571404\r\n"},
        {{"-l", "missing"}, {}, "Cannot find file: Error number 2133571404\r\n"},
        {{"/hello.txt/x"}, {}, "Cannot find file: Error number 2133571402\r\n"},
        {{"/"}, {{"QVDEV", "/dev/sdb1"}}, "Cannot open ext2 file system: Error number 21\r\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE("qvdir " + r.args[0]);
        run_result res = qvdir(r.args, d.image, r.env);
        EXPECT_EQ(res.out, "");
        EXPECT_EQ(res.err, r.err);
        EXPECT_EQ(res.status, 1);
    }
}

// A disk cut short in the middle of its file system: the inode table of the
// last block group is gone, and one entry of the root directory points there.
TEST(QvdirErrors, UnreadableInodeLeavesOutputEmpty)
{
    fixture::ext2_recipe recipe;
    // In block groups of 8192 blocks of 1 KiB, 20480 KiB make three groups, 0 to 2, the last one
    // shorter.
    recipe.kib = 20480;
    recipe.tree = fixture::make_tree("cut", {{"kept", "k\n"}});
    std::string fs = fixture::make_ext2("cut.ext2", recipe);
    std::string dump = fixture::sh("dumpe2fs -h " + fixture::quote(fs) + " 2>/dev/null");
    // mke2fs picks this number, so it is read from the result and not assumed.
    uint32_t per_group = std::stoul(match(dump, R"(Inodes per group: +(\d+))"));
    // Inode numbers start at 1, so group 0 ends at per_group and this is the first inode of group
    // 2.
    std::string far = "<" + std::to_string(2 * per_group + 1) + ">";
    // Adds only a name in the root directory. It has to happen before make_disk() puts the file
    // system into the image.
    fixture::sh("debugfs -w -R " + fixture::quote("link " + far + " far") + " " +
                fixture::quote(fs) + " >/dev/null 2>&1");
    std::string image =
        fixture::make_disk("cut.img", 3 * 16065, {{"6", 2048, ""}, {"83", 40960, fs}});
    // Block group 2 starts at block 1 + 2 * 8192.
    uint64_t start = fixture::partitions(image).at(2).start;
    // A 1 KiB block is two sectors, so the cut comes 2 * 16385 = 32770 sectors into the partition,
    // and truncate wants that in bytes.
    fixture::sh("truncate -s " + std::to_string((start + 2 * (1 + 2 * 8192)) * 512) + " " +
                fixture::quote(image));

    // A plain listing takes the names from the directory and needs no inode of the entries, so the
    // cut does not hurt it.
    EXPECT_EQ(qvdir({"/"}, image).out, "far\r\nkept\r\nlost+found\r\n");
    struct row {
        std::vector<std::string> args;
        std::string err;
    } rows[] = {
        {{"-l", "/"}, "Cannot read file information: Error number 11\r\n"},
        {{"-t", "/"}, "Cannot read file information: Error number 11\r\n"},
        {{"/far"}, "Cannot read inode information: Error number 11\r\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE("qvdir " + r.args[0]);
        run_result res = qvdir(r.args, image);
        // The inode of kept is still readable, yet no line for it may appear: one failed entry
        // leaves the whole output empty.
        EXPECT_EQ(res.out, "");
        EXPECT_EQ(res.err, r.err);
        EXPECT_EQ(res.status, 1);
    }
}

TEST(QvdirErrors, UnwritableOutput)
{
    const disk &d = main_disk();
    for (const char *redirect : {">/dev/full", ">&-"}) {
        SCOPED_TRACE(redirect);
        // A shell does the redirecting, because run() collects standard output itself. The shell
        // passes on qvdir's exit status.
        run_result res = run({"/bin/sh", "-c", fixture::quote(program("qvdir")) + " -l / " + redirect},
                             {{"QVDISK81", d.image}});
        EXPECT_EQ(res.err, "Cannot write standard output\r\n");
        EXPECT_EQ(res.status, 1);
    }
}

// With every realloc of 16 KiB or more failing, the array of entries lasts
// exactly until its 100th entry: 200 records are more than that, 100 less.
TEST(QvdirErrors, NoMemoryForTheEntries)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer owns realloc";
#endif
    const disk &d = main_disk();
    std::string src = fixture::path("no_realloc.c");
    // A request below the limit goes on to the next realloc in the search order, looked up once
    // and kept in a static pointer. A failing one sets errno and returns NULL with the old block
    // untouched, as the real function would.
    fixture::write_file(src,
                        "#define _GNU_SOURCE\n#include <dlfcn.h>\n#include <errno.h>\n"
                        "#include <stddef.h>\n"
                        "void *realloc(void *p, size_t n) {\n"
                        "  static void *(*next)(void *, size_t);\n"
                        "  if (n >= 16384) { errno = ENOMEM; return NULL; }\n"
                        "  if (!next) next = (void *(*)(void *, size_t))dlsym(RTLD_NEXT, \"realloc\");\n"
                        "  return next(p, n);\n}\n");
    std::string lib = fixture::path("no_realloc.so");
    fixture::sh("cc -shared -fPIC -o " + fixture::quote(lib) + " " + fixture::quote(src));
    // LD_PRELOAD makes the loader search this library first, so its realloc takes the place of the
    // usual one in qvdir.
    std::map<std::string, std::string> env = {{"LD_PRELOAD", lib}};
    struct row {
        std::vector<std::string> args;
        bool fits;
    } rows[] = {
        {{"/n99"}, true},
        {{"-l", "/n99"}, true},
        {{"/n100"}, false},       // grown right after the 100th entry
        {{"-a", "/n99"}, false},  // "." and ".." make 101
        {{"/many"}, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE("qvdir " + r.args[0] + " " + r.args.back());
        run_result res = qvdir(r.args, d.image, env);
        if (r.fits) {
            // The same command without the library is the measure, so below the limit its presence
            // must change nothing.
            EXPECT_EQ(res.out, qvdir(r.args, d.image).out);
            EXPECT_EQ(res.err, "");
            EXPECT_EQ(res.status, 0);
        } else {
            // The entries read before the failure must not be printed.
            EXPECT_EQ(res.out, "");
            EXPECT_EQ(res.err, "Cannot allocate memory\r\n");
            EXPECT_EQ(res.status, 1);
        }
    }
}

}  // namespace
