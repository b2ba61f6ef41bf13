// The error reporter: a message for an error code, and the end of the program.
#include "disk/error_texts.h"

#include <cstdio>
#include <cstdlib>

#include "platform/dos_errno.h"

// Codes of every origin share one space and are matched by value alone.
const error_text error_texts[10] = {
    {DOS_ENOENT, "No such file or directory"},
    {DOS_ENOTDIR, "Not a directory"},
    {7, "Illegal disk number"},
    {BIOS_TIMEOUT, "Disk not ready"},
    {BIOS_NOT_READY, "Disk not ready"},
    {ERR_CWD_UNSET, "QVCWD environment not specified"},
    {ERR_CWD_FORMAT, "QVCWD environment has bad format"},
    {ERR_NO_EXT2, "Disk does not contain an ext2 file system"},
    {ERR_PARTITIONS, "Disk partitioning is corrupted"},
    {ERR_NO_MEMORY, "Not enough memory"},
};

void fatal_error(const char *context, int32_t code)
{
    for (const error_text &row : error_texts) {
        if (row.code == code) {
            fprintf(stderr, "%s: %s\n", context, row.text);
            exit(1);
        }
    }
    fprintf(stderr, "%s: Error number %d\n", context, static_cast<int>(code));
    exit(1);
}
