// qvtype and qvget end to end: the bytes of a file, the two modes, the
// options, and every way a copy can fail.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fixture.h"
#include "tests/support/run.h"

namespace {

namespace fs = std::filesystem;
using env_t = std::map<std::string, std::string>;

// Sizes in the tables below count in KiB, so with 1 KiB blocks they read as block counts: 300 * K
// + 100 is 300 full blocks and 100 bytes of a 301st.
constexpr uint64_t K = 1024;

// The three members describe one image and belong together: the programs under test reach it
// through env, debugfs through device, and cut_disk() shortens the file named by image after the
// other two are made.
struct disk {
    std::string image;
    std::string device;  // debugfs's name for partition 2
    env_t env;           // drive 0x81 is the image, so "/dev/sdb2" finds it
};

// A whole disk: a small partition 1, then the file system as partition 2.
disk make_disk(const std::string &name, const fixture::ext2_recipe &recipe)
{
    std::string fs_file = fixture::make_ext2(name + ".ext2", recipe);
    // The size is in sectors of 512 bytes, hence kib * 2: a 2048 KiB file system takes 4096
    // sectors and the disk gets 8192. The other 4096 leave room for partition 1, which takes 2048,
    // and for what lies around the partitions.
    std::string image = fixture::make_disk(name, 4096 + recipe.kib * 2,
                                           {{"6", 2048, "", 0}, {"83", 0, fs_file, 0}});
    // Nothing in the returned disk refers to the bare file system; from here on debugfs and the
    // programs both read it through the image.
    fs::remove(fs_file);
    return {image, fixture::partition_device(image, 2), {{"QVDISK81", image}}};
}

// Bytes that are not text, with a LF now and then.
std::string pattern(uint64_t n, unsigned seed)
{
    // The same n and seed give the same bytes on each run, and a longer pattern begins with the
    // shorter one of the same seed.
    std::string s(n, '\0');
    // Unsigned arithmetic wraps at 32 bits, which is wanted here. The + 1 makes seed 0 start at 1.
    uint32_t x = seed * 2654435761u + 1;
    for (uint64_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        // The top byte is used because the low bits of such a generator repeat after a few steps:
        // the lowest one merely alternates.
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

std::string lines(int count)
{
    // Each line ends in one LF, so text mode makes the result longer by exactly count bytes:
    // lines(2000) grows by 2000.
    std::string s;
    for (int i = 0; i < count; i++)
        s += "line " + std::to_string(i) + " of a text file\n";
    return s;
}

// Blocks of data at the given logical block numbers, zeros between them,
// and size bytes in all: mke2fs -d leaves the zero blocks out as holes.
std::string sparse(uint64_t block_size, const std::vector<uint64_t> &present, uint64_t size)
{
    // Starting from zeros means that a block not named in present needs no work to become a hole.
    std::string s(size, '\0');
    for (uint64_t b : present) {
        // The seed follows the block number, so two blocks of a file differ and a copy that puts
        // one in the other's place is caught.
        std::string data = pattern(block_size, static_cast<unsigned>(b + 1));
        // The second condition cuts the last block at size. With blocks 2 and 3 and a size of 3 *
        // K + 10, block 3 starts at 3072 and gives only 10 bytes.
        for (uint64_t i = 0; i < block_size && b * block_size + i < size; i++)
            s[b * block_size + i] = data[i] ? data[i] : 'z';  // never an all-zero block
    }
    return s;
}

std::vector<uint64_t> range(uint64_t from, uint64_t to)
{
    // The upper end is left out: range(15, 21) gives 15 to 20, and an empty list comes back when
    // from is not below to.
    std::vector<uint64_t> r;
    for (uint64_t b = from; b < to; b++)
        r.push_back(b);
    return r;
}

std::string crlf(const std::string &s)
{
    std::string out;
    // A CR already in front of a LF is not looked at, so "a\r\nb" becomes "a\r\r\nb". The
    // programs' text mode is held to the same rule.
    for (char c : s) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// The file system with 1 KiB blocks that most cases read.
const disk &one_k()
{
    // Built at the first call and then shared by the tests of this process, so no test may change
    // the image. A test that needs a damaged one makes its own with cut_disk().
    static disk d = [] {
        std::map<std::string, std::string> files = {
            {"ab", "a\nb\n"},
            {"crlf", "a\r\nb"},
            {"text", lines(2000)},
            {"empty", ""},
            {"two_blocks", pattern(1500, 1)},
            {"exact", pattern(3 * K, 2)},
            // 12 direct blocks, 256 behind the indirect block, the rest
            // behind the double-indirect one.
            {"big", pattern(300 * K + 100, 3)},
            {"hole_start", sparse(K, {2, 3}, 3 * K + 10)},
            {"hole_middle", sparse(K, {0, 2}, 3 * K)},
            {"hole_across", sparse(K, [] {
                 auto b = range(0, 10);  // then a hole over the first indirect blocks
                 for (uint64_t i : range(15, 21))
                     b.push_back(i);
                 // With 4-byte block numbers the indirect block maps logical blocks 12 to 267, and
                 // 268 is the first behind the double-indirect one. The hole from 21 to 279
                 // therefore crosses that border, as the one from 10 to 14 crosses the border
                 // between 11 and 12.
                 for (uint64_t i : range(280, 286))  // past the whole indirect range
                     b.push_back(i);
                 return b;
             }(), 285 * K + 500)},
            {"hole_end", sparse(K, {0}, 10 * K + 5)},
            {"all_hole", std::string(5000, '\0')},
            {"beyond", pattern(3 * K, 4)},
            {"beyond_hole", sparse(K, {0, 5}, 6 * K)},
            {"huge", "x"},
            {"dir/inner", "inner file\n"},
        };
        fixture::ext2_recipe recipe;
        recipe.kib = 2048;
        recipe.block_size = 1024;
        recipe.tree = fixture::make_tree("tree1k", files);
        // The order matters: "sif /sock" turns the fifo made just before it into a socket, so the
        // mknod must come first. Setting size_hi to 1 adds 4 GiB to the one byte of /huge, while
        // the size changes on /beyond and /beyond_hole leave their blocks allocated.
        recipe.debugfs = {
            "sif /beyond size 100",        // blocks 1 and 2 lie past the size
            "sif /beyond_hole size 1500",  // block 5 too, with a hole before it
            "sif /huge size_hi 1",
            "symlink /link /ab",
            "symlink /dirlink /dir",
            "mknod cdev c 1 3",  // debugfs takes the name as it stands
            "mknod bdev b 8 0",
            "mknod fifo p",
            "mknod sock p",
            "sif /sock mode 0140644",
        };
        return make_disk("disk1k.img", recipe);
    }();
    return d;
}

const disk &four_k()
{
    // The larger block size moves the borders between direct and indirect blocks. /big is 1280
    // full blocks and 77 bytes, which is past the 12 + 1024 blocks that the direct and indirect
    // pointers reach.
    static disk d = [] {
        fixture::ext2_recipe recipe;
        recipe.kib = 16384;
        recipe.block_size = 4096;
        recipe.tree = fixture::make_tree(
            "tree4k", {
                          {"big", pattern(5 * K * K + 77, 5)},
                          {"text", lines(3000)},
                          {"hole_across", sparse(4 * K, [] {
                               auto b = range(0, 12);
                               // A 4 KiB indirect block maps 1024 blocks, logical 12 to 1035. None
                               // of them is present here, so the file goes straight from its
                               // direct blocks to the double-indirect range. The size leaves one
                               // byte of block 1105.
                               for (uint64_t i : range(1100, 1106))
                                   b.push_back(i);
                               return b;
                           }(), 1105 * 4 * K + 1)},
                          {"hole_end", sparse(4 * K, {1}, 9 * 4 * K)},
                      });
        return make_disk("disk4k.img", recipe);
    }();
    return d;
}

std::string cat(const disk &d, const std::string &name)
{
    // The name goes into a debugfs command line unquoted, so it must hold no spaces.
    return fixture::debugfs(d.device, "cat " + name);
}

run_result qvtype(const std::vector<std::string> &args, const env_t &env)
{
    // Each argument stays an element of its own, so an empty file name still reaches the program
    // as an argument.
    std::vector<std::string> argv = {program("qvtype")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, env);
}

run_result qvget(const std::vector<std::string> &args, const env_t &env)
{
    std::vector<std::string> argv = {program("qvget")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, env);
}

// Runs a program with standard output on target, or closed when target is
// empty; gives the exit status and standard error.
int run_with_stdout(const std::vector<std::string> &argv, const env_t &env,
                    const std::string &target, std::string *err)
{
    // Standard error goes to a file instead of a pipe, so the child cannot block on it while the
    // parent sits in waitpid().
    std::string err_file = fixture::path("stderr.out");
    pid_t pid = fork();
    if (pid == 0) {
        int e = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(e, 2);
        close(e);
        // Closing 1 first makes it the lowest free descriptor, provided 0 is open, so the next
        // open() lands on it. With an empty target nothing is opened and the program starts
        // without a standard output.
        close(1);
        if (!target.empty() && open(target.c_str(), O_WRONLY) != 1)
            _exit(126);
        // A QVDEV inherited from the caller's shell would choose another partition. It is removed
        // before the loop, so that one given in env still counts.
        unsetenv("QVDEV");
        for (const auto &[k, v] : env)
            setenv(k.c_str(), v.c_str(), 1);
        // The pointers lead into the strings of argv, which must stay unchanged until execv() has
        // read them.
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        // execv() finds the end of the list by this null pointer.
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only when execv() failed. _exit() skips the exit handlers and stdio buffers
        // copied from the test process, whose pending output would otherwise appear twice.
        _exit(127);
    }
    int status = 0;
    // The wait must come before the file is read, or the message could still be incomplete.
    waitpid(pid, &status, 0);
    *err = fixture::read_file(err_file);
    // A death by signal gives 128 plus its number, so signal 11 gives 139. Neither that nor 126 or
    // 127 can pass for the status 1 that the callers expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Every way of copying a file gives the file's bytes, in both modes.
void expect_copies(const disk &d, const std::string &name, const std::string &oracle_name)
{
    SCOPED_TRACE(name);
    // debugfs gets its own name for the file, because the name under test may be relative or lead
    // through a link.
    std::string want = cat(d, oracle_name);
    std::string dest = fixture::path("dest");

    run_result r = qvtype({"-b", name}, d.env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Only the sizes are printed on a mismatch, since the contents may be hundreds of kilobytes of
    // binary data.
    EXPECT_TRUE(r.out == want) << "qvtype -b: " << r.out.size() << " bytes, want " << want.size();

    r = qvtype({name}, d.env);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == crlf(want)) << "qvtype: " << r.out.size() << " bytes";

    // The three rounds write to the same dest, so the second and third also replace an existing
    // file.
    for (const std::vector<std::string> &opts :
         {std::vector<std::string>{}, {"-b"}, {"-t"}}) {
        std::vector<std::string> args = opts;
        args.push_back(name);
        args.push_back(dest);
        r = qvget(args, d.env);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "");
        std::string got = fixture::read_file(dest);
        // Only -t changes the bytes here. Without options qvget copies in binary mode, while
        // qvtype above translates.
        std::string expected = opts == std::vector<std::string>{"-t"} ? crlf(want) : want;
        EXPECT_TRUE(got == expected) << "qvget " << (opts.empty() ? "" : opts[0]) << ": "
                                     << got.size() << " bytes, want " << expected.size();
    }
}

TEST(copy, file_contents_with_1k_blocks)
{
    const disk &d = one_k();
    const struct {
        std::string name;
        uint64_t size;  // what the oracle must give, so that it is checked too
    } cases[] = {
        {"/ab", 4},
        {"/crlf", 4},
        {"/text", lines(2000).size()},
        {"/empty", 0},
        {"/two_blocks", 1500},
        {"/exact", 3 * K},
        {"/big", 300 * K + 100},
        {"/hole_start", 3 * K + 10},
        {"/hole_middle", 3 * K},
        {"/hole_across", 285 * K + 500},
        {"/hole_end", 10 * K + 5},
        {"/all_hole", 5000},
        {"/beyond", 100},
        {"/beyond_hole", 1500},
    };
    for (const auto &c : cases) {
        // If debugfs gave nothing, an equally empty copy would match it; the fixed size rules that
        // out.
        EXPECT_EQ(cat(d, c.name).size(), c.size) << c.name;
        expect_copies(d, c.name, c.name);
    }
}

TEST(copy, holes_are_holes_on_the_disk)
{
    // Otherwise the hole cases above would prove nothing.
    const disk &d = one_k();
    // The counts come from the recipes: /hole_start holds blocks 2 and 3 and needs no map block
    // below logical block 12. /beyond_hole still lists blocks 0 and 5, although its size was cut
    // to 1500.
    const struct {
        std::string name;
        size_t blocks;  // data and map blocks that debugfs lists
    } cases[] = {
        {"/hole_start", 2},
        {"/hole_middle", 2},
        {"/hole_across", 10 + 6 + 6 + 3},  // and an indirect, a double-indirect and one below it
        {"/hole_end", 1},
        {"/all_hole", 0},
        {"/beyond_hole", 2},
    };
    for (const auto &c : cases) {
        std::string list = fixture::debugfs(d.device, "blocks " + c.name);
        size_t words = 0;
        // A word is counted at its first character: "33 34 \n" gives 2, and a list of blanks and
        // line ends gives 0, as /all_hole needs.
        for (size_t i = 0; i < list.size(); i++)
            if (list[i] != ' ' && list[i] != '\n' && (i == 0 || list[i - 1] == ' '))
                words++;
        EXPECT_EQ(words, c.blocks) << c.name << ": " << list;
    }
}

TEST(copy, file_contents_with_4k_blocks)
{
    const disk &d = four_k();
    for (const char *name : {"/big", "/text", "/hole_across", "/hole_end"})
        expect_copies(d, name, name);
}

TEST(copy, relative_names_start_at_the_root)
{
    const disk &d = one_k();
    expect_copies(d, "ab", "/ab");
    expect_copies(d, "dir/inner", "/dir/inner");
    expect_copies(d, "/dirlink/inner", "/dir/inner");  // a link inside the path is followed
}

TEST(qvtype, last_of_b_and_t_wins)
{
    const disk &d = one_k();
    const std::string text_ab = "a\r\nb\r\n", binary_ab = "a\nb\n";
    // Letters joined in one argument count in order just as separate options do, so "-bt" ends in
    // text mode and "-tb" in binary mode.
    const struct {
        std::vector<std::string> options;
        std::string ab, crlf;
    } cases[] = {
        {{}, text_ab, "a\r\r\nb"},
        {{"-t"}, text_ab, "a\r\r\nb"},
        {{"-b"}, binary_ab, "a\r\nb"},
        {{"-bt"}, text_ab, "a\r\r\nb"},
        {{"-tb"}, binary_ab, "a\r\nb"},
        {{"-b", "-t"}, text_ab, "a\r\r\nb"},
        {{"-t", "-b"}, binary_ab, "a\r\nb"},
        {{"-b", "--"}, binary_ab, "a\r\nb"},
    };
    for (const auto &c : cases) {
        // Naming std::pair in the first element gives the list its element type; the second can
        // then be written in plain braces.
        for (const auto &[file, want] : {std::pair{"/ab", c.ab}, {"/crlf", c.crlf}}) {
            std::vector<std::string> args = c.options;
            args.push_back(file);
            run_result r = qvtype(args, d.env);
            EXPECT_EQ(r.out, want) << testing::PrintToString(args);
            EXPECT_EQ(r.status, 0);
        }
    }
}

TEST(qvget, last_of_b_and_t_wins)
{
    const disk &d = one_k();
    std::string dest = fixture::path("out.txt");
    // The first row differs from the one for qvtype: with no option the LFs stay as they are.
    const struct {
        std::vector<std::string> options;
        std::string ab;
    } cases[] = {
        {{}, "a\nb\n"},          {{"-b"}, "a\nb\n"},          {{"-t"}, "a\r\nb\r\n"},
        {{"-bt"}, "a\r\nb\r\n"}, {{"-tb"}, "a\nb\n"},         {{"-b", "-t"}, "a\r\nb\r\n"},
        {{"-t", "-b"}, "a\nb\n"}, {{"-t", "--"}, "a\r\nb\r\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.options;
        args.push_back("/ab");
        args.push_back(dest);
        run_result r = qvget(args, d.env);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(fixture::read_file(dest), c.ab) << testing::PrintToString(args);
    }
    // CR LF in the file: text mode adds one more CR.
    run_result r = qvget({"-t", "/crlf", dest}, d.env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(fixture::read_file(dest), "a\r\r\nb");
}

TEST(copy, wrong_command_lines_read_no_disk)
{
    // No disk behind drive 0x81: a program that tried to open it would say so.
    env_t no_disk = {{"QVDISK81", fixture::path("no-such-disk")}};
    const std::string type_usage = "usage: qvtype [-bt] file\r\n";
    const std::string get_usage = "usage: qvget [-bt] source_file destination_file\r\n";
    const struct {
        std::string prog;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"qvtype", {}, type_usage},
        {"qvtype", {"/ab", "/ab"}, type_usage},
        {"qvtype", {"-x", "/ab"}, type_usage},
        {"qvtype", {"-bx", "/ab"}, type_usage},
        {"qvtype", {"/ab", "-b"}, type_usage},
        {"qvget", {}, get_usage},
        {"qvget", {"/ab"}, get_usage},
        {"qvget", {"/ab", "d1", "d2"}, get_usage},
        {"qvget", {"-x", "/ab", "d1"}, get_usage},
        {"qvget", {"/ab", "-t", "d1"}, get_usage},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv = {program(c.prog)};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        run_result r = run(argv, no_disk);
        // The comparison is exact, so an additional message about the missing disk would fail it.
        EXPECT_EQ(r.err, c.err) << c.prog << " " << testing::PrintToString(c.args);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 1);
    }
    // d1 is the destination named in three of the rows; a refused command line must not have
    // created it.
    EXPECT_FALSE(fs::exists("d1"));
}

TEST(qvtype, refusals)
{
    const disk &d = one_k();
    // Messages repeat the name as typed, "dir" without a slash, and for the empty name the line
    // begins with a space. A link is refused as the last part of a path, though one inside the
    // path is followed. /huge is a regular file and fails only at the read, before any output.
    const struct {
        std::string name;
        std::string err;
    } cases[] = {
        {"/nope", "Cannot find source file: Error number 2133571404\r\n"},
        {"nope", "Cannot find source file: Error number 2133571404\r\n"},
        {"/ab/x", "Cannot find source file: Error number 2133571402\r\n"},
        {"/", "/ is not a regular file\r\n"},
        {"/dir", "/dir is not a regular file\r\n"},
        {"dir", "dir is not a regular file\r\n"},
        {"", " is not a regular file\r\n"},  // the current directory, the root
        {"/link", "/link is not a regular file\r\n"},
        {"/dirlink", "/dirlink is not a regular file\r\n"},
        {"/cdev", "/cdev is not a regular file\r\n"},
        {"/bdev", "/bdev is not a regular file\r\n"},
        {"/fifo", "/fifo is not a regular file\r\n"},
        {"/sock", "/sock is not a regular file\r\n"},
        {"/huge", "Cannot read source file: Error number 2133571410\r\n"},
    };
    for (const auto &c : cases) {
        run_result r = qvtype({c.name}, d.env);
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
    }
}

TEST(qvget, failures_before_the_open_leave_the_destination_alone)
{
    const disk &d = one_k();
    env_t empty_dev = d.env;
    // The image stays good; the empty QVDEV alone makes the open of the file system fail.
    empty_dev["QVDEV"] = "";
    const struct {
        std::vector<std::string> args;  // the destination follows
        env_t env;
        std::string err;
    } cases[] = {
        {{"-x", "/ab"}, d.env, "usage: qvget [-bt] source_file destination_file\r\n"},
        {{"/ab"}, empty_dev, "Cannot open ext2 file system: Error number 2133571386\r\n"},
        {{"/nope"}, d.env, "Cannot find source file: Error number 2133571404\r\n"},
        {{"/dir"}, d.env, "/dir is not a regular file\r\n"},
        {{"/link"}, d.env, "/link is not a regular file\r\n"},
        {{"/cdev"}, d.env, "/cdev is not a regular file\r\n"},
        {{"/bdev"}, d.env, "/bdev is not a regular file\r\n"},
        {{"/fifo"}, d.env, "/fifo is not a regular file\r\n"},
        {{"/sock"}, d.env, "/sock is not a regular file\r\n"},
    };
    std::string kept = fixture::path("kept");
    std::string absent = fixture::path("absent");
    for (const auto &c : cases) {
        for (const std::string &dest : {kept, absent}) {
            // Written anew in each round, so that damage done by one case cannot show up in the
            // next.
            fixture::write_file(kept, "was here\n");
            std::vector<std::string> args = c.args;
            args.push_back(dest);
            run_result r = qvget(args, c.env);
            EXPECT_EQ(r.err, c.err) << testing::PrintToString(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(fixture::read_file(kept), "was here\n");
            EXPECT_FALSE(fs::exists(absent));
        }
    }
}

TEST(qvget, destinations)
{
    const disk &d = one_k();
    std::string missing_dir = fixture::path("no-such-dir/out");
    run_result r = qvget({"/ab", missing_dir}, d.env);
    EXPECT_EQ(r.err, "Cannot create " + missing_dir + "\r\n");
    EXPECT_EQ(r.status, 1);

    // An existing destination is cut to the new file.
    std::string dest = fixture::path("existing");
    // 100000 old bytes against 4 new ones: without the cut, the rest of the x's would remain
    // behind the copy.
    fixture::write_file(dest, std::string(100000, 'x'));
    r = qvget({"/ab", dest}, d.env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(fixture::read_file(dest), "a\nb\n");

    // A file of 4 GiB or more: the destination is made, and stays empty.
    r = qvget({"/huge", dest}, d.env);
    EXPECT_EQ(r.err, "Cannot read source file: Error number 2133571410\r\n");
    EXPECT_EQ(r.status, 1);
    // dest held the 4 bytes of /ab before this call, so the empty file shows that it was opened
    // and cut before the read failed.
    EXPECT_EQ(fixture::read_file(dest), "");
}

TEST(copy, write_failures_end_with_status_1)
{
    const disk &d = one_k();
    // A small file fails only when the buffer goes out at the end, a big one
    // during the copy.
    for (const char *name : {"/ab", "/big"}) {
        SCOPED_TRACE(name);
        // /dev/full can be opened, but writes to it fail for lack of space, so the error is one of
        // writing and not of creating.
        run_result r = qvget({name, "/dev/full"}, d.env);
        EXPECT_EQ(r.err, "Cannot write /dev/full\r\n");
        EXPECT_EQ(r.status, 1);
        r = qvget({"-t", name, "/dev/full"}, d.env);
        EXPECT_EQ(r.err, "Cannot write /dev/full\r\n");
        EXPECT_EQ(r.status, 1);

        // The empty target means a closed standard output, which must give the same message and
        // status as a full device.
        for (const char *target : {"/dev/full", ""}) {
            for (const char *mode : {"-b", "-t"}) {
                std::string err;
                int status = run_with_stdout({program("qvtype"), mode, name}, d.env, target, &err);
                EXPECT_EQ(err, "Cannot write standard output\r\n") << mode << " to " << target;
                EXPECT_EQ(status, 1);
            }
        }
    }
}

// An image cut short at a block of the file, so that the reads from there
// on fail: the block is the number behind label in debugfs's answer to
// request.
disk cut_disk(const std::string &name, int block_size, const std::string &content,
              const std::string &request, const std::string &label)
{
    fixture::ext2_recipe recipe;
    recipe.kib = 1024;
    recipe.block_size = block_size;
    recipe.tree = fixture::make_tree(name + ".tree", {{"f", content}});
    disk d = make_disk(name, recipe);
    // debugfs has to be asked while the image is whole, before the cut below.
    std::string answer = fixture::debugfs(d.device, request);
    size_t at = answer.find(label);
    EXPECT_NE(at, std::string::npos) << answer;
    // stoull() stops at the first character that is no digit, so "(IND):77, " gives 77. With an
    // empty label the number is at the start of the answer.
    uint64_t block = std::stoull(answer.substr(at + label.size()));
    uint64_t start = fixture::partitions(d.image).at(2).start * 512;
    // The cut falls on the first byte of the block. The callers' expected output relies on the
    // inode and the file's earlier blocks lying below it.
    fs::resize_file(d.image, start + block * static_cast<uint64_t>(block_size));
    return d;
}

TEST(copy, image_cut_short_inside_the_file)
{
    // At a data block: what came before is written, and the copy fails.
    std::string content = pattern(10 * 4 * K, 6);
    // bmap answers with the place on the disk of logical block 5, the sixth of ten, so blocks 0 to
    // 4, or 20480 bytes, stay readable.
    disk d = cut_disk("cut_data.img", 4096, content, "bmap /f 5", "");
    std::string want = content.substr(0, 5 * 4 * K);
    run_result r = qvtype({"-b", "/f"}, d.env);
    EXPECT_EQ(r.err, "Cannot read source file\r\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out == want) << r.out.size() << " bytes";

    std::string dest = fixture::path("cut.out");
    r = qvget({"/f", dest}, d.env);
    EXPECT_EQ(r.err, "Cannot read source file\r\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(fixture::read_file(dest) == want);

    // At the indirect block: the library's own read fails, with the device's code.
    content = pattern(20 * K, 7);
    // 20 blocks of 1 KiB need the indirect block from the 13th on. With that block gone, the 12
    // direct ones are what can still be copied.
    d = cut_disk("cut_ind.img", 1024, content, "stat /f", "(IND):");
    r = qvtype({"-b", "/f"}, d.env);
    EXPECT_EQ(r.err, "Cannot read source file: Error number 11\r\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out == content.substr(0, 12 * K)) << r.out.size() << " bytes";
}

}  // namespace
