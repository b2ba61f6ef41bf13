// The DOS runtime pieces: text and binary streams, getopt, time and ctime.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos_getopt.h"
#include "platform/dos_stream.h"
#include "platform/dos_time.h"
#include "tests/support/fixture.h"

namespace {

// Writes the pieces through a stream of the given mode, with the mode switched
// to switch_to after switch_after pieces.
std::string through_stream(int mode, const std::vector<std::string> &pieces)
{
    // Each call reuses the same file, so an earlier case's output goes only because opening for
    // write truncates it.
    std::string file = fixture::path("stream.out");
    FILE *f = dos_fopen(file.c_str(), mode == DOS_O_TEXT ? "wt" : "wb");
    EXPECT_NE(f, nullptr);
    // Each piece is its own fwrite, so a CR ending one piece and an LF starting the next show that
    // conversion does not depend on how the bytes are split.
    for (const std::string &p : pieces)
        fwrite(p.data(), 1, p.size(), f);
    // Closing pushes out what is still buffered, so it must come before the file is read back.
    EXPECT_EQ(fclose(f), 0);
    return fixture::read_file(file);
}

TEST(dos_stream, text_mode_writes_cr_lf_for_each_lf)
{
    // An LF gains a CR whatever stands before it, so "\r\n" becomes "\r\r\n". The case with a NUL
    // gives its length explicitly, since a plain literal would end at the NUL.
    struct {
        std::vector<std::string> in;
        std::string out;
    } cases[] = {
        {{"a\nb\n"}, "a\r\nb\r\n"},
        {{"a\r\nb"}, "a\r\r\nb"},                 // a CR already there stays
        {{"ends in CR\r", "\nnext"}, "ends in CR\r\r\nnext"},
        {{"\n\n\n"}, "\r\n\r\n\r\n"},
        {{std::string("\0\x1a\n", 3)}, std::string("\0\x1a\r\n", 4)},
        {{""}, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(through_stream(DOS_O_TEXT, c.in), c.out);
}

TEST(dos_stream, long_runs_convert_whole)
{
    // With its LF a line is 100 bytes, which does not divide 65536, so the LFs fall at a different
    // place in each successive 64 KiB of input.
    std::string line(99, 'x');
    std::string in, want;
    for (int i = 0; i < 30000; i++) {
        in += line + "\n";
        want += line + "\r\n";
    }
    in += std::string(200000, 'y');  // a run longer than any buffer
    want += std::string(200000, 'y');
    EXPECT_EQ(through_stream(DOS_O_TEXT, {in}), want);
    EXPECT_EQ(through_stream(DOS_O_BINARY, {in}), in);
}

// Writes input through a text stream, piece_size bytes per fwrite, into a
// socket that keeps every write(2) a message of its own; returns the
// messages that had arrived when fflush returned.
std::vector<std::string> writes_of(const std::string &input, size_t piece_size)
{
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
    std::vector<std::string> got;
    // The reader must run while the stream writes: with nobody receiving, the socket's queue could
    // fill and block fwrite. Until the join, got belongs to this thread.
    std::thread reader([&] {
        // A receive cuts off whatever part of a message exceeds the buffer. 1 MiB is well above
        // the largest expected message, 128 KiB for a buffer of LFs only.
        std::vector<char> buf(1 << 20);
        ssize_t n;
        while ((n = recv(sv[1], buf.data(), buf.size(), 0)) > 0)
            got.emplace_back(buf.data(), static_cast<size_t>(n));
    });
    FILE *f = dos_fdopen(sv[0], DOS_O_TEXT);
    EXPECT_NE(f, nullptr);
    for (size_t at = 0; at < input.size(); at += piece_size)
        fwrite(input.data() + at, 1, std::min(piece_size, input.size() - at), f);
    EXPECT_EQ(fflush(f), 0);
    // The shutdown makes recv return 0 and ends the reader's loop; without it the join would wait
    // forever, as f still holds the socket open.
    shutdown(sv[0], SHUT_WR);
    reader.join();
    fclose(f);
    close(sv[1]);
    return got;
}

TEST(dos_stream, text_mode_writes_each_buffer_in_one_write)
{
    const size_t BUFFER = 64 * 1024;  // the stream's buffer
    std::string short_lines, long_lines;
    // Three full buffers and a short tail, so both full and partial writes are seen.
    while (short_lines.size() < 3 * BUFFER + 1000)
        short_lines += "The quick brown fox jumps over the lazy dog, 49\n";
    while (long_lines.size() < 3 * BUFFER + 1000)
        long_lines += std::string(5000, 'x') + "\n";
    // LFs at both ends of the first buffer and of the second, and in the
    // short tail of the last.
    std::string edges(1, '\n');
    // The first LF and BUFFER-2 letters fill offsets 0 to BUFFER-2, so the "\n\n" puts one LF at
    // BUFFER-1, the last byte of the first buffer, and one at BUFFER, the first of the second. The
    // next pair straddles 2*BUFFER likewise. Converted, the three writes are 65538, 65538 and 8
    // bytes.
    edges.append(BUFFER - 2, 'a').append("\n\n").append(BUFFER - 2, 'b').append("\n\nc\nd\n");
    struct {
        const char *name;
        std::string input;
        size_t piece_size;
    } cases[] = {
        {"short lines", short_lines, 49},
        {"long lines", long_lines, 5001},
        {"LFs at the edges", edges, 1000},
        {"all LFs in one fwrite, past the buffer", std::string(5 * BUFFER / 2, '\n'), 5 * BUFFER / 2},
    };
    for (const auto &c : cases) {
        std::vector<std::string> want;
        // Buffers are counted in bytes before conversion: 163840 LFs split into 65536, 65536 and
        // 32768, and arrive as messages of 131072, 131072 and 65536 bytes.
        for (size_t at = 0; at < c.input.size(); at += BUFFER) {
            std::string out;
            for (char ch : c.input.substr(at, BUFFER))
                out += ch == '\n' ? "\r\n" : std::string(1, ch);
            want.push_back(out);
        }
        std::vector<std::string> got = writes_of(c.input, c.piece_size);
        auto sizes = [](const std::vector<std::string> &v) {
            std::vector<size_t> n;
            for (const std::string &s : v)
                n.push_back(s.size());
            return n;
        };
        // The sizes are compared first because a mismatch there prints short lists of numbers,
        // while the content check below reports only true or false.
        EXPECT_EQ(sizes(got), sizes(want)) << c.name;
        EXPECT_TRUE(got == want) << c.name;
    }
}

TEST(dos_stream, text_mode_widens_a_pipe_to_take_a_converted_buffer_whole)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Without waiting: a buffer that does not fit fails the write.
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    FILE *f = dos_fdopen(fds[1], DOS_O_TEXT);
    ASSERT_NE(f, nullptr);
    // Every byte doubles, so 64 KiB becomes 128 KiB, more than the 64 KiB a Linux pipe holds by
    // default.
    std::string lfs(64 * 1024, '\n');  // a full buffer, the worst case
    EXPECT_EQ(fwrite(lfs.data(), 1, lfs.size(), f), lfs.size());
    EXPECT_EQ(fflush(f), 0);
    // Room for twice the expected output, so surplus bytes would show up in the count.
    std::string got(4 * lfs.size(), '\0');
    ssize_t n = read(fds[0], got.data(), got.size());
    EXPECT_EQ(n, static_cast<ssize_t>(2 * lfs.size()));
    fclose(f);
    close(fds[0]);
}

TEST(dos_stream, default_mode_is_text_and_only_write_modes_open)
{
    std::string file = fixture::path("default.out");
    FILE *f = dos_fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("x\n", f);
    fclose(f);
    EXPECT_EQ(fixture::read_file(file), "x\r\n");
    // The file exists by now, so the null comes from the mode and not from a missing file.
    EXPECT_EQ(dos_fopen(file.c_str(), "r"), nullptr);
    EXPECT_EQ(dos_fopen((fixture::dir() + "/no/such/dir/f").c_str(), "wb"), nullptr);
}

TEST(dos_stream, fopen_truncates)
{
    std::string file = fixture::path("trunc.out");
    fixture::write_file(file, "a much longer old content");
    FILE *f = dos_fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("new", f);
    fclose(f);
    EXPECT_EQ(fixture::read_file(file), "new");
}

TEST(dos_stream, setmode_switches_a_handle_mid_stream)
{
    std::string file = fixture::path("handle1.out");
    // In a child: handle 1 becomes a text stream on the file, as at program start.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child's checks cannot reach the parent's test result, so they travel in the exit code.
    if (pid == 0) {
        FILE *f = fopen(file.c_str(), "w");
        dup2(fileno(f), 1);
        FILE *out = dos_fdopen(1, DOS_O_TEXT);
        stdout = out;
        fputs("t\n", stdout);
        // The switch comes with no flush before it, yet the first line must still come out with CR
        // LF: a mode applies only to what is written after it is set.
        int old = dos_setmode(1, DOS_O_BINARY);
        fputs("b\n", stdout);
        int back = dos_setmode(1, DOS_O_TEXT);
        fputs("t\n", stdout);
        int bad = dos_setmode(1, 3) == -1 && dos_setmode(7, DOS_O_TEXT) == -1;
        // _exit does not flush stdio buffers, so without this the last text could be lost.
        fflush(stdout);
        _exit(old == DOS_O_TEXT && back == DOS_O_BINARY && bad ? 0 : 1);
    }
    int status;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(fixture::read_file(file), "t\r\nb\nt\r\n");
}

TEST(dos_stream, write_failure_is_reported)
{
    FILE *f = dos_fopen("/dev/full", "wb");
    ASSERT_NE(f, nullptr);
    // This only fills the buffer; /dev/full refuses the write itself, so the error surfaces at
    // fclose.
    fputs("x", f);
    EXPECT_NE(fclose(f), 0);
}

// Runs getopt over argv; returns the letters it gave and the final optind.
std::string options(std::vector<const char *> argv, const char *optstring, int *optind_out)
{
    // The scan position is global and must go back to the first argument before each new argv.
    dos_optind = 1;
    dos_opterr = 0;
    std::string got;
    int c;
    while ((c = dos_getopt(static_cast<int>(argv.size()), const_cast<char *const *>(argv.data()),
                           optstring)) != -1)
        got += static_cast<char>(c);
    *optind_out = dos_optind;
    return got;
}

TEST(dos_getopt, options_come_only_before_the_first_operand)
{
    // An unknown letter yields '?' without ending its cluster: "-lha" gives l, ?, a. The final
    // optind is the index of the first argument not consumed, so after "-l" and "--x" it is 3 and
    // "-a" is left alone.
    struct {
        std::vector<const char *> argv;
        std::string letters;
        int optind;
    } cases[] = {
        {{"p"}, "", 1},
        {{"p", "-l"}, "l", 2},
        {{"p", "-la", "x"}, "la", 2},
        {{"p", "-l", "-a", "x"}, "la", 3},
        {{"p", "x", "-l"}, "", 1},           // no reordering
        {{"p", "-", "-l"}, "", 1},           // a lone "-" is an operand
        {{"p", "--", "-l"}, "", 2},          // "--" is consumed
        {{"p", "-l", "--x", "-a"}, "l", 3},  // so is anything beginning with "--"
        {{"p", "-h"}, "?", 2},
        {{"p", "-lha"}, "l?a", 2},
        {{"p", "-:"}, "?", 2},
        {{"p", "-ll"}, "ll", 2},
    };
    for (const auto &c : cases) {
        int optind;
        EXPECT_EQ(options(c.argv, "adiltr", &optind), c.letters) << c.argv.size();
        EXPECT_EQ(optind, c.optind) << c.argv.size();
    }
}

TEST(dos_getopt, message_only_with_opterr)
{
    std::vector<const char *> argv = {"prog", "-x"};
    testing::internal::CaptureStderr();
    dos_optind = 1;
    dos_opterr = 0;
    EXPECT_EQ(dos_getopt(2, const_cast<char *const *>(argv.data()), "bt"), '?');
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    // The first call has already consumed "-x", so the scan must restart to meet it again.
    dos_optind = 1;
    dos_opterr = 1;
    EXPECT_EQ(dos_getopt(2, const_cast<char *const *>(argv.data()), "bt"), '?');
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
}

TEST(dos_time, ctime_in_utc_without_tz_and_local_with_it)
{
    dos_time_t t = 1000000000;  // 2001-09-09 01:46:40 UTC, a Sunday
    unsetenv("TZ");
    EXPECT_STREQ(dos_ctime(&t), "Sun Sep  9 01:46:40 2001\n");
    // September falls in daylight time, four hours behind UTC, which moves 01:46:40 back to
    // 21:46:40 on the previous day.
    setenv("TZ", "EST5EDT", 1);
    EXPECT_STREQ(dos_ctime(&t), "Sat Sep  8 21:46:40 2001\n");
    unsetenv("TZ");
    // As a signed 32-bit value this would be -294967296, a date in 1960.
    dos_time_t late = 4000000000u;  // past 2038: the time is unsigned
    EXPECT_STREQ(dos_ctime(&late), "Tue Oct  2 07:06:40 2096\n");
    dos_time_t now;
    EXPECT_EQ(dos_time(&now), now);
    // The two clocks are read at different moments, hence the tolerance of five seconds.
    EXPECT_NEAR(static_cast<double>(now), static_cast<double>(time(nullptr)), 5);
}

}  // namespace
