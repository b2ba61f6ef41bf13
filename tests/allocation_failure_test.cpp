// Want of memory, end to end: every allocation a program makes is failed
// in turn, and each run must end as the normal run does or with status 1
// and a message of the system's own, never by a signal.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/fixture.h"
#include "tests/support/run.h"

namespace {

namespace fs = std::filesystem;
using env_t = std::map<std::string, std::string>;

#ifdef QV_FAIL_ALLOC_LIB
const char FAIL_ALLOC_LIB[] = QV_FAIL_ALLOC_LIB;
#else
const char FAIL_ALLOC_LIB[] = "";  // the sanitizers' build: they own the allocator
#endif

// Partition 2 holds the files, 5 is a logical partition for qvtab's walk.
std::string make_image()
{
    std::map<std::string, std::string> files = {
        {"text.txt", "a\nb\nline three\n"},
        {"bin", std::string(3000, '\n') + std::string(3000, 'x')},
    };
    for (int i = 0; i < 120; i++)  // past the first growth of qvdir's array
        files["d/f" + std::to_string(i)] = std::to_string(i) + "\n";
    fixture::ext2_recipe recipe;
    recipe.kib = 2048;
    recipe.tree = fixture::make_tree("tree", files);
    recipe.debugfs = {"symlink /d/fast /text.txt", "symlink /d/slow /" + std::string(100, 'x')};
    std::string ext2 = fixture::make_ext2("fs.ext2", recipe);
    std::string image = fixture::make_disk(
        "disk.img", 16384, {{"6", 2048, "", 0}, {"83", 4096, ext2, 0}, {"5", 0, "", 0},
                            {"83", 2048, "", 0}});
    fs::remove(ext2);
    return image;
}

// The lines a program may end with when it gets no memory.
bool own_message(const std::string &err, const std::string &destination)
{
    static const std::regex forms(
        "(Cannot (open ext2 file system|find file|find source file|read directory|"
        "read inode information|read file information|read source file): Error number "
        "(25|2133571398)\r\n)|"
        "Cannot allocate memory\r\n|Cannot malloc buffer\r\n|"
        // Before the text streams exist there is only the host's stream.
        "Not enough memory for the standard streams\n");
    return std::regex_match(err, forms) || err == "Cannot create " + destination + "\r\n";
}

TEST(AllocationFailure, EveryAllocationOfARunFailedInTurn)
{
    if (!*FAIL_ALLOC_LIB)
        GTEST_SKIP() << "the sanitizer owns the allocator";
    std::string image = make_image();
    std::string sum = fixture::sha256(image);
    std::string dest = fixture::path("copy.out");
    std::string counter = fixture::path("allocations");
    env_t env = {{"QVDISK81", image}, {"LD_PRELOAD", FAIL_ALLOC_LIB}};

    struct row {
        std::vector<std::string> args;
        bool writes_dest;
    } rows[] = {
        {{"qvdir", "-l", "/d"}, false},
        {{"qvtype", "/text.txt"}, false},
        {{"qvtype", "-b", "/bin"}, false},
        {{"qvget", "-t", "/bin", dest}, true},
        {{"qvtab", "129"}, false},
    };
    for (const row &r : rows) {
        std::vector<std::string> argv = r.args;
        argv[0] = program(r.args[0]);
        std::string what = r.args[0] + " " + r.args[1];
        SCOPED_TRACE(what);

        fs::remove(dest);
        env_t counting = env;
        counting["QV_ALLOC_COUNT"] = counter;
        run_result normal = run(argv, counting);
        ASSERT_EQ(normal.status, 0) << normal.err;
        std::string normal_dest = r.writes_dest ? fixture::read_file(dest) : "";
        std::string raw = fixture::read_file(counter);
        ASSERT_EQ(raw.size(), sizeof(long));
        long allocations = *reinterpret_cast<const long *>(raw.data());
        ASSERT_GT(allocations, 0);
        printf("%s: %ld allocations\n", what.c_str(), allocations);

        int same = 0;
        for (long n = 1; n <= allocations; n++) {
            SCOPED_TRACE("allocation " + std::to_string(n));
            fs::remove(dest);
            env_t failing = env;
            failing["QV_FAIL_ALLOC"] = std::to_string(n);
            run_result res = run(argv, failing);
            if (res.status == 0) {
                EXPECT_EQ(res.out, normal.out);
                EXPECT_EQ(res.err, normal.err);
                if (r.writes_dest) {
                    EXPECT_EQ(fixture::read_file(dest), normal_dest);
                }
                same++;
                continue;
            }
            EXPECT_EQ(res.status, 1) << res.err;
            EXPECT_TRUE(own_message(res.err, dest)) << res.err;
            // Only a copy that has begun leaves its destination behind.
            if (r.writes_dest && res.err.rfind("Cannot read source file", 0) != 0) {
                EXPECT_FALSE(fs::exists(dest)) << res.err;
            }
        }
        printf("%s: %d ended as the normal run\n", what.c_str(), same);
    }
    EXPECT_EQ(fixture::sha256(image), sum);
}

}  // namespace
