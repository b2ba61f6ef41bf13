// What the DOS runtime does before main: standard output and standard error
// become text-mode streams, as a DOS program's are.
#include <cstdio>

#include "platform/dos_stream.h"

namespace {

__attribute__((constructor)) void dos_start()
{
    if (FILE *out = dos_fdopen(1, DOS_O_TEXT))
        stdout = out;
    // Standard error is unbuffered, so messages keep their order with the trace.
    if (FILE *err = dos_fdopen(2, DOS_O_TEXT)) {
        setvbuf(err, nullptr, _IONBF, 0);
        stderr = err;
    }
}

}  // namespace
