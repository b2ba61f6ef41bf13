// The error reporter: its line on standard error, nothing on standard
// output, and exit status 1, in a child process each.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <ext2fs/ext2fs.h>

#include "disk/error_texts.h"
#include "platform/dos_errno.h"

namespace {

// The status is the child's exit code or 128 plus the signal that ended it. The -1 stands for a
// child that was never waited for and matches no expected value.
struct reported {
    std::string out, err;
    int status = -1;
};

// Reads up to end of file, which comes only once the write ends of the pipe are closed, and then
// closes fd itself. The descriptor must not be used afterwards.
std::string drain(int fd)
{
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        s.append(buf, static_cast<size_t>(n));
    close(fd);
    return s;
}

// fatal_error(context, code) in a child, after it has put before on its
// (buffered) standard output.
reported report(const char *context, int32_t code, const char *before = "")
{
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        ADD_FAILURE() << "pipe";
    // Text still buffered at the fork would be copied into the child and flushed by its exit into
    // the pipe, where it would show up in out.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        fputs(before, stdout);
        fatal_error(context, code);
        // Should fatal_error come back, status 99 fails the comparison with 1.
        _exit(99);  // not reached
    }
    // The parent's own write ends must go, or drain would wait for an end of file that never
    // comes.
    close(out[1]);
    close(err[1]);
    reported r;
    int status = 0;
    // The child is awaited before its pipes are read, so its output has to fit in the pipe
    // buffers. The short messages here do.
    waitpid(pid, &status, 0);
    r.out = drain(out[0]);
    r.err = drain(err[0]);
    // A child ended by signal 6 gives 134, which can't be mistaken for the expected 1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

TEST(DiskErrorTexts, TheTenRows)
{
    struct row {
        int32_t code;
        const char *text;
    };
    const row rows[] = {
        {22, "No such file or directory"},
        {28, "Not a directory"},
        {7, "Illegal disk number"},
        {128, "Disk not ready"},
        {170, "Disk not ready"},
        {2001, "QVCWD environment not specified"},
        {2002, "QVCWD environment has bad format"},
        {2003, "Disk does not contain an ext2 file system"},
        {2004, "Disk partitioning is corrupted"},
        {2005, "Not enough memory"},
    };
    // Fixes the table's size at compile time, so the loop below compares the whole table and a new
    // row can't slip in unchecked.
    static_assert(sizeof error_texts / sizeof error_texts[0] == 10);
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(error_texts[i].code, rows[i].code);
        EXPECT_STREQ(error_texts[i].text, rows[i].text);
    }
    for (const row &r : rows) {
        reported got = report("Cannot open ext2 file system", r.code);
        EXPECT_EQ(got.err, std::string("Cannot open ext2 file system: ") + r.text + "\n");
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(got.status, 1);
    }
}

TEST(DiskErrorTexts, CodesWithoutRow)
{
    struct unlisted {
        int32_t code;
        const char *line;
    };
    // A code without a row is printed as a signed decimal number. The last case keeps 2004 in its
    // low 16 bits, so a lookup that dropped the upper half would wrongly find the partitioning
    // text.
    const unlisted cases[] = {
        {DOS_EFAULT, "Cannot read disk partitions: Error number 11\n"},
        {0, "Cannot read disk partitions: Error number 0\n"},
        {-4, "Cannot read disk partitions: Error number -4\n"},
        {static_cast<int32_t>(EXT2_ET_FILE_NOT_FOUND),
         "Cannot read disk partitions: Error number 2133571404\n"},
        {static_cast<int32_t>(EXT2_ET_BAD_DEVICE_NAME),
         "Cannot read disk partitions: Error number 2133571386\n"},
        {2004 + 65536, "Cannot read disk partitions: Error number 67540\n"},  // no masking
    };
    for (const unlisted &c : cases) {
        reported got = report("Cannot read disk partitions", c.code);
        EXPECT_EQ(got.err, c.line);
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(got.status, 1);
    }
}

// The exit flushes what the program had written before; the reporter adds
// nothing there.
TEST(DiskErrorTexts, EarlierOutputStillArrives)
{
    // The text has no line feed and standard output is a pipe, so it still sits in the child's
    // buffer when fatal_error is called.
    reported got = report("Cannot read disk partitions", ERR_PARTITIONS, "half a line");
    EXPECT_EQ(got.out, "half a line");
    EXPECT_EQ(got.err, "Cannot read disk partitions: Disk partitioning is corrupted\n");
    EXPECT_EQ(got.status, 1);
}

}  // namespace
