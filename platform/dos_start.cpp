// What the DOS runtime does before main: standard output and standard error
// become text-mode streams, as a DOS program's are.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/dos_stream.h"

namespace {

__attribute__((constructor)) void dos_start()
{
    FILE *out = dos_fdopen(1, DOS_O_TEXT);
    FILE *err = dos_fdopen(2, DOS_O_TEXT);
    // A program whose output would silently lose its CR LF is not started.
    if (!out || !err) {
        static const char text[] = "Not enough memory for the standard streams\n";
        [[maybe_unused]] ssize_t written = write(2, text, sizeof text - 1);
        exit(1);
    }
    stdout = out;
    // Standard error is unbuffered, so messages keep their order with the trace.
    setvbuf(err, nullptr, _IONBF, 0);
    stderr = err;
}

}  // namespace
