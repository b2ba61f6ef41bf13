// DOS text and binary streams over host descriptors.
#include "platform/dos_stream.h"

#include <fcntl.h>
#include <unistd.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t BUFFER_SIZE = 64 * 1024;
// A full buffer of LFs converts to twice its size.
constexpr size_t STAGE_SIZE = 2 * BUFFER_SIZE;

struct dos_file {
    int fd;
    int mode;
    bool pipe_checked;  // text mode has made sure a pipe can take a stage
    // Text mode's converted bytes.  It holds a whole buffer's worst case so
    // that a buffer goes out in one write: a pipe's reader wakes once.
    char stage[STAGE_SIZE];
    // The stream's own buffer: setvbuf without one keeps glibc's BUFSIZ.
    char buffer[BUFFER_SIZE];
};

// The streams of handles 0 to 2, for dos_setmode.
dos_file *handles[3];

bool write_all(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Text mode: every LF goes out as CR LF; the runs between LFs are copied
// whole.  n is at most BUFFER_SIZE, so out never runs short and the loops
// need no check for room.  Returns the converted length.
size_t convert_text(char *out, const char *p, size_t n)
{
    size_t used = 0;
#ifdef __SSE2__
    // 64 bytes at a time, stored as they are; then the first LF among them
    // becomes CR LF and the scan goes on behind it.  Short lines cost no
    // call per line this way.
    const __m128i lf = _mm_set1_epi8('\n');
    while (n >= 64) {
        uint64_t mask = 0;
        for (int k = 0; k < 4; k++) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p) + k);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + used) + k, v);
            auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
            mask |= static_cast<uint64_t>(bits) << (16 * k);
        }
        size_t take = mask ? static_cast<size_t>(__builtin_ctzll(mask)) : 64;
        used += take;
        p += take;
        n -= take;
        if (mask) {
            out[used++] = '\r';
            out[used++] = '\n';
            p++;
            n--;
        }
    }
#endif
    while (n > 0) {
        const char *lf = static_cast<const char *>(memchr(p, '\n', n));
        size_t run = lf ? static_cast<size_t>(lf - p) : n;
        memcpy(out + used, p, run);
        used += run;
        p += run;
        n -= run;
        if (lf) {
            out[used++] = '\r';
            out[used++] = '\n';
            p++;
            n--;
        }
    }
    return used;
}

// A buffer of text converts to more than a buffer, and a pipe commonly
// holds just one (64 KiB): every write would stop midway until the reader
// woke.  A pipe that holds a stage takes it without waiting.  Other files,
// and pipes that may not grow, stay as they are.  Asked once per stream.
void widen_pipe(dos_file *f)
{
    f->pipe_checked = true;
    int size = fcntl(f->fd, F_GETPIPE_SZ);
    if (size >= 0 && static_cast<size_t>(size) < STAGE_SIZE)
        fcntl(f->fd, F_SETPIPE_SZ, static_cast<int>(STAGE_SIZE));
}

// glibc hands over more than a buffer when a large fwrite bypasses it;
// that goes out a buffer's worth at a time.
bool write_text(dos_file *f, const char *p, size_t n)
{
    while (n > 0) {
        size_t part = n < BUFFER_SIZE ? n : BUFFER_SIZE;
        size_t used = convert_text(f->stage, p, part);
        if (!f->pipe_checked)
            widen_pipe(f);
        if (!write_all(f->fd, f->stage, used))
            return false;
        p += part;
        n -= part;
    }
    return true;
}

ssize_t cookie_write(void *cookie, const char *buf, size_t size)
{
    auto *f = static_cast<dos_file *>(cookie);
    bool ok = f->mode == DOS_O_TEXT ? write_text(f, buf, size) : write_all(f->fd, buf, size);
    return ok ? static_cast<ssize_t>(size) : 0;
}

int cookie_close(void *cookie)
{
    auto *f = static_cast<dos_file *>(cookie);
    int rc = f->fd >= 0 ? close(f->fd) : 0;
    for (dos_file *&h : handles)
        if (h == f)
            h = nullptr;
    free(f);
    return rc;
}

// A stream in the given mode, not yet over any descriptor; null when there
// is no memory for it.  Nothing of the runtime's may throw.
FILE *new_stream(int mode, dos_file **file)
{
    auto *f = static_cast<dos_file *>(malloc(sizeof(dos_file)));
    if (!f)
        return nullptr;
    f->fd = -1;
    f->mode = mode;
    f->pipe_checked = false;
    cookie_io_functions_t io{};
    io.write = cookie_write;
    io.close = cookie_close;
    FILE *stream = fopencookie(f, "w", io);
    if (!stream) {
        free(f);
        return nullptr;
    }
    setvbuf(stream, f->buffer, _IOFBF, sizeof f->buffer);
    *file = f;
    return stream;
}

void attach(dos_file *f, int fd)
{
    f->fd = fd;
    if (fd >= 0 && fd < 3)
        handles[fd] = f;
}

}  // namespace

FILE *dos_fdopen(int fd, int mode)
{
    dos_file *f;
    FILE *stream = new_stream(mode, &f);
    if (stream)
        attach(f, fd);
    return stream;
}

FILE *dos_fopen(const char *name, const char *mode)
{
    if (mode[0] != 'w' || (mode[1] != '\0' && mode[1] != 't' && mode[1] != 'b')) {
        errno = EINVAL;
        return nullptr;
    }
    // The stream comes first, so that a file is never created or emptied
    // for a stream that cannot be had.
    dos_file *f;
    FILE *stream = new_stream(mode[1] == 'b' ? DOS_O_BINARY : DOS_O_TEXT, &f);
    if (!stream) {
        errno = ENOMEM;
        return nullptr;
    }
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        int saved = errno;
        fclose(stream);
        errno = saved;
        return nullptr;
    }
    attach(f, fd);
    return stream;
}

int dos_setmode(int handle, int mode)
{
    if (handle < 0 || handle > 2 || !handles[handle] ||
        (mode != DOS_O_TEXT && mode != DOS_O_BINARY))
        return -1;
    // Bytes already buffered go out in the mode they were written in.
    fflush(handle == 1 ? stdout : handle == 2 ? stderr : nullptr);
    int old = handles[handle]->mode;
    handles[handle]->mode = mode;
    return old;
}
