// qvtype: writes one regular file of the ext2 file system to standard
// output, every LF as CR LF unless the last of -b and -t is -b.
#include <ext2fs/ext2fs.h>

#include <cstdio>
#include <cstdlib>

#include "biosdev/dos_io.h"
#include "biosdev/fs_open.h"
#include "disk/error_texts.h"
#include "disk/volume_spec.h"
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
    errcode_t err = biosdev::ext2fs_open(nullptr, 0, 0, 0, dos_io_manager, &fs);
    if (err)
        fatal_error("Cannot open ext2 file system", static_cast<int32_t>(err));
    data_buf = static_cast<char *>(malloc(fs->blocksize));
    if (!data_buf) {
        fwrite("Cannot malloc buffer\n", 1, 21, stderr);
        exit(1);
    }
    ext2_ino_t ino;
    err = ext2fs_namei(fs, EXT2_ROOT_INO, cwd_inode, name, &ino);
    if (err)
        fatal_error("Cannot find source file", static_cast<int32_t>(err));
    ext2_inode inode;
    err = ext2fs_read_inode(fs, ino, &inode);
    if (err)
        fatal_error("Cannot read inode information", static_cast<int32_t>(err));
    if ((inode.i_mode & LINUX_S_IFMT) != LINUX_S_IFREG) {
        fprintf(stderr, "%s is not a regular file\n", name);
        exit(1);
    }

    copy_out = stdout;
    err = ext2fs_block_iterate(fs, ino, 0, nullptr, output_block, &inode);
    if (err)
        fatal_error("Cannot read source file", static_cast<int32_t>(err));
    int copied = finish_copy(fs, &inode);
    // A full disk or a closed handle may show only when the buffer goes out.
    if (copied == COPY_WRITE_FAILED || fflush(stdout) != 0 || ferror(stdout))
        write_failed();
    return copied == COPY_OK ? 0 : 1;
}
