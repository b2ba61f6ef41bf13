// qvtype: writes one regular file of the ext2 file system to standard
// output, every LF as CR LF unless the last of -b and -t is -b.
#include <ext2fs/ext2fs.h>

#include <cstdio>
#include <cstdlib>

#include "disk/error_texts.h"
#include "platform/dos_getopt.h"
#include "platform/dos_stream.h"
#include "programs/file_copy.h"

static const char usage_text[] = "usage: qvtype [-bt] file\n";
static const char options[] = "bt";

[[noreturn]] static void usage()
{
    fwrite(usage_text, 1, sizeof usage_text - 1, stderr);
    exit(1);
}

[[noreturn]] static void write_failed()
{
    fwrite("Cannot write standard output\n", 1, 29, stderr);
    exit(1);
}

int main(int argc, char *argv[])
{
    dos_opterr = 0;
    int c;
    while ((c = dos_getopt(argc, argv, options)) != -1) {
        if (c == 'b')
            dos_setmode(1, DOS_O_BINARY);
        else if (c == 't')
            dos_setmode(1, DOS_O_TEXT);
        else
            usage();
    }
    if (argc != dos_optind + 1)
        usage();
    const char *name = argv[dos_optind];

    ext2_filsys fs;
    ext2_ino_t ino;
    ext2_inode inode;
    open_source(name, &fs, &ino, &inode);

    copy_out = stdout;
    errcode_t err = ext2fs_block_iterate(fs, ino, 0, nullptr, output_block, &inode);
    if (err)
        fatal_error("Cannot read source file", static_cast<int32_t>(err));
    int copied = finish_copy(fs, &inode);
    // A full disk or a closed handle may show only when the buffer goes out.
    if (copied == COPY_WRITE_FAILED || fflush(stdout) != 0 || ferror(stdout))
        write_failed();
    return copied == COPY_OK ? 0 : 1;
}
