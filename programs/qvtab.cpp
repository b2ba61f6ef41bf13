// qvtab: lists the partitions of a BIOS hard disk with size and file system.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "disk/error_texts.h"
#include "disk/fs_detect.h"
#include "disk/partition_walk.h"
#include "platform/dos_stdlib.h"

static const char usage_text[] = "usage: qvtab disk_number\n";

static const char header[] = "PARTITION  LENGTH  FILE SYSTEM TYPE";

// By partition class, FS_UNKNOWN to FS_SWAP.
static const char *const class_words[] = {"Unknown", "Linux ext2", "MS-DOS (FAT)",
                                          "Linux swap space"};

static const char write_failed[] = "Cannot write standard output\n";

[[noreturn]] static void usage()
{
    fwrite(usage_text, 1, sizeof usage_text - 1, stderr);
    exit(1);
}

int main(int argc, char **argv)
{
    if (argc != 2)
        usage();
    // Every number with bit 0x80 set is taken; the BIOS sees its low 8 bits.
    int disk = dos_atoi(argv[1]);
    if (!(disk & 0x80)) {
        fprintf(stderr, "Disk %d is not a hard disk\n", disk);
        exit(1);
    }

    partition_entry table[MAX_PARTITIONS];
    int status = read_partitions(disk, table);
    if (status != 0)
        fatal_error("Cannot read disk partitions", status);

    puts(header);
    for (int i = 0; i < MAX_PARTITIONS; i++) {
        const partition_entry &p = table[i];
        if (p.start == 0 || p.extended != 0)
            continue;
        int c = classify_partition(disk, p.type, static_cast<int>(p.start));
        if (c < 0)
            fatal_error("Disk error", -c);
        // Megabytes to the nearest, a half going up; 64 bits for the sum.
        int mb = static_cast<int>((static_cast<uint64_t>(p.length) + 1024) / 2048);
        printf("%7d  %5d MB  ", i + 1, mb);
        puts(class_words[c]);
    }

    if (fflush(stdout) != 0 || ferror(stdout)) {
        fwrite(write_failed, 1, sizeof write_failed - 1, stderr);
        return 1;
    }
    return 0;
}
