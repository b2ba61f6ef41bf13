// qvget: copies one regular file of the ext2 file system into a DOS file,
// in binary mode, or with every LF as CR LF under -t.
#include <ext2fs/ext2fs.h>

#include <cstdio>
#include <cstdlib>

#include "disk/error_texts.h"
#include "platform/dos_getopt.h"
#include "platform/dos_stream.h"
#include "programs/file_copy.h"

static const char usage_text[] = "usage: qvget [-bt] source_file destination_file\n";
static const char options[] = "bt";

// The destination's fopen mode; -b and -t overwrite its second letter.
static char open_mode[3] = "wb";
static FILE *out_file;

[[noreturn]] static void usage()
{
    fwrite(usage_text, 1, sizeof usage_text - 1, stderr);
    exit(1);
}

int main(int argc, char *argv[])
{
    dos_opterr = 0;
    int c;
    while ((c = dos_getopt(argc, argv, options)) != -1) {
        if (c == 'b' || c == 't')
            open_mode[1] = static_cast<char>(c);
        else
            usage();
    }
    if (argc != dos_optind + 2)
        usage();
    const char *source = argv[dos_optind];
    const char *destination = argv[dos_optind + 1];

    ext2_filsys fs;
    ext2_ino_t ino;
    ext2_inode inode;
    open_source(source, &fs, &ino, &inode);

    // Only now, so that every failure above leaves the destination alone.
    out_file = dos_fopen(destination, open_mode);
    if (!out_file) {
        fprintf(stderr, "Cannot create %s\n", destination);
        exit(1);
    }
    copy_out = out_file;
    errcode_t err = ext2fs_block_iterate(fs, ino, 0, nullptr, output_block, &inode);
    if (err)
        fatal_error("Cannot read source file", static_cast<int32_t>(err));
    int copied = finish_copy(fs, &inode);
    // Closed here, not by exit, so that a failure of the last flush is seen.
    if (fclose(out_file) != 0 || copied == COPY_WRITE_FAILED) {
        fprintf(stderr, "Cannot write %s\n", destination);
        return 1;
    }
    return copied == COPY_OK ? 0 : 1;
}
