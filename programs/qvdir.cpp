// qvdir: lists a directory of the ext2 file system, or one entry of it.
//
// usage: qvdir [-adiltr] [file]
//
// -a  also list names that begin with '.'
// -d  list a directory operand as one entry, not its contents
// -i  the inode number in front of each line
// -l  long form: type, permissions, links, owner, group, size, time
// -r  reverse the order
// -t  sort by modification time, newest first
//
// The file is an ext2 path name; "." (from the current directory) by default.
#include <ext2fs/ext2_fs.h>
#include <ext2fs/ext2fs.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "biosdev/dos_io.h"
#include "biosdev/fs_open.h"
#include "disk/error_texts.h"
#include "disk/cwd.h"
#include "platform/dos_getopt.h"
#include "platform/dos_time.h"
#include "programs/path_lookup.h"

static const char usage_text[] = "usage: qvdir [-adiltr] [file]\n";
static const char option_string[] = "adiltr";

// The growing array is moved with realloc, so the record stays plain data
// and its name, held whole whatever its length, lives apart from it.
struct file_entry {
    uint32_t ino;
    const char *name;
    struct ext2_inode inode;  // read only for -l, -t and the single entry
};

static int opt_a, opt_d, opt_i, opt_l, opt_r, opt_t;

static file_entry *entries;
static int entry_count;
static int entry_capacity;

static constexpr int ENTRY_STEP = 100;
static constexpr uint32_t HALF_YEAR = 15552000;  // 180 days, in seconds

static ext2_filsys fs;
static bool out_of_memory;  // the iteration or a link's target wanted memory
// Three blocks for the targets of slow symbolic links: one for the target,
// two for the library's block map lookup, which would otherwise allocate
// its own in the middle of the listing.
static char *link_block;

[[noreturn]] static void usage()
{
    fwrite(usage_text, 1, sizeof usage_text - 1, stderr);
    exit(1);
}

static int no_memory()
{
    static const char text[] = "Cannot allocate memory\n";
    fwrite(text, 1, sizeof text - 1, stderr);
    out_of_memory = true;
    return DIRENT_ABORT;
}

static int collect_entry(struct ext2_dir_entry *dirent, int, int, char *, void *)
{
    if (!entries) {
        entries = static_cast<file_entry *>(malloc(ENTRY_STEP * sizeof(file_entry)));
        if (!entries)
            return no_memory();
        entry_capacity = ENTRY_STEP;
    }
    if (dirent->name[0] == '.' && !opt_a)
        return 0;

    size_t len = dirent->name_len & 0xFF;
    char *name = static_cast<char *>(malloc(len + 1));
    if (!name)
        return no_memory();
    memcpy(name, dirent->name, len);
    name[len] = '\0';

    file_entry *e = &entries[entry_count];
    e->ino = dirent->inode;
    e->name = name;
    entry_count++;

    // Grown as soon as it is full, not when a further entry arrives.
    if (entry_count == entry_capacity) {
        void *grown = realloc(entries, (entry_capacity + ENTRY_STEP) * sizeof(file_entry));
        if (!grown)
            return no_memory();
        entries = static_cast<file_entry *>(grown);
        entry_capacity += ENTRY_STEP;
    }
    return 0;
}

// Three-way, and 0 for equal times with -t, so that a stable sort keeps
// such entries in directory order.
static int compare_entries(const file_entry *a, const file_entry *b)
{
    int result;
    if (opt_t) {
        uint32_t ta = a->inode.i_mtime, tb = b->inode.i_mtime;
        result = ta > tb ? -1 : ta < tb ? 1 : 0;
    } else {
        result = strcmp(a->name, b->name);
    }
    return opt_r ? -result : result;
}

static char type_letter(uint16_t mode)
{
    switch (mode & LINUX_S_IFMT) {
    case LINUX_S_IFDIR: return 'd';
    case LINUX_S_IFREG: return '-';
    case LINUX_S_IFLNK: return 'l';
    case LINUX_S_IFCHR: return 'c';
    case LINUX_S_IFBLK: return 'b';
    case LINUX_S_IFIFO: return 'p';
    case LINUX_S_IFSOCK: return 's';
    default: return '?';
    }
}

// A link is slow when its target lies in a data block, as the kernel tells it.
static bool is_slow_link(const file_entry *e)
{
    struct ext2_inode inode = e->inode;
    return (inode.i_mode & LINUX_S_IFMT) == LINUX_S_IFLNK &&
           ext2fs_inode_data_blocks2(fs, &inode) != 0;
}

// Taken before the first line is printed, so that want of memory leaves no
// half listing behind.
static int reserve_link_block(const file_entry *list, int count)
{
    if (!opt_l || link_block)
        return 0;
    for (int i = 0; i < count; i++) {
        if (is_slow_link(&list[i])) {
            link_block = static_cast<char *>(malloc(3 * static_cast<size_t>(fs->blocksize)));
            if (!link_block) {
                no_memory();
                return 1;
            }
            return 0;
        }
    }
    return 0;
}

// " -> target".  A fast link keeps its target in i_block; a slow one in
// its first data block, of which at most i_size bytes count.  A target
// that cannot be read is left out.
static void print_link_target(const file_entry *e)
{
    struct ext2_inode inode = e->inode;
    if (!is_slow_link(e)) {
        const char *text = reinterpret_cast<const char *>(inode.i_block);
        printf(" -> %.*s", static_cast<int>(strnlen(text, sizeof inode.i_block)), text);
        return;
    }
    blk64_t block = 0;
    errcode_t err = ext2fs_bmap2(fs, e->ino, &inode, link_block + fs->blocksize, 0, 0, nullptr,
                                 &block);
    // Only a map kept in extents still needs memory of the library's own.
    if (err == EXT2_ET_NO_MEMORY)
        no_memory();
    if (err || block == 0)
        return;
    if (io_channel_read_blk(fs->io, block, 1, link_block))
        return;
    size_t len = inode.i_size < fs->blocksize ? inode.i_size : fs->blocksize;
    printf(" -> %.*s", static_cast<int>(strnlen(link_block, len)), link_block);
}

static void print_time(uint32_t mtime, uint32_t now)
{
    dos_time_t t = mtime;
    const char *s = dos_ctime(&t);
    if (mtime < static_cast<uint32_t>(now - HALF_YEAR))
        printf("%.6s  %.4s ", s + 4, s + 20);
    else
        printf("%.12s ", s + 4);
}

static void print_entry(const file_entry *e)
{
    uint32_t now = dos_time(nullptr);
    const struct ext2_inode *in = &e->inode;

    if (opt_i)
        printf("%5d ", static_cast<int>(e->ino));
    if (opt_l) {
        uint16_t mode = in->i_mode;
        putchar(type_letter(mode));
        printf("%c%c%c%c%c%c%c%c%c ", mode & 0400 ? 'r' : '-', mode & 0200 ? 'w' : '-',
               mode & 0100 ? 'x' : '-', mode & 040 ? 'r' : '-', mode & 020 ? 'w' : '-',
               mode & 010 ? 'x' : '-', mode & 04 ? 'r' : '-', mode & 02 ? 'w' : '-',
               mode & 01 ? 'x' : '-');
        printf("%2d  %4d %4d ", in->i_links_count, in->i_uid, in->i_gid);
        uint16_t type = mode & LINUX_S_IFMT;
        if (type == LINUX_S_IFCHR || type == LINUX_S_IFBLK)
            printf("%3d, %3d ", static_cast<int>(in->i_block[0] >> 8),
                   static_cast<int>(in->i_block[0] & 0xFF));
        else
            printf("%8d ", static_cast<int32_t>(in->i_size));
        print_time(in->i_mtime, now);
    }
    printf("%s", e->name);
    if (opt_l && (in->i_mode & LINUX_S_IFMT) == LINUX_S_IFLNK)
        print_link_target(e);
    putchar('\n');
}

// The lines of a listing, or none when a link's target has no memory.
static int print_listing(const file_entry *list, int count)
{
    if (reserve_link_block(list, count))
        return 1;
    for (int i = 0; i < count; i++)
        print_entry(&list[i]);
    return 0;
}

// The end of every listing: one that did not reach standard output whole,
// or lost a link's target for want of memory, fails.
static int finish()
{
    if (fflush(stdout) != 0 || ferror(stdout)) {
        static const char text[] = "Cannot write standard output\n";
        fwrite(text, 1, sizeof text - 1, stderr);
        return 1;
    }
    return out_of_memory ? 1 : 0;
}

int main(int argc, char *argv[])
{
    dos_opterr = 0;
    int c;
    while ((c = dos_getopt(argc, argv, option_string)) != -1) {
        switch (c) {
        case 'a': opt_a++; break;
        case 'd': opt_d++; break;
        case 'i': opt_i++; break;
        case 'l': opt_l++; break;
        case 'r': opt_r++; break;
        case 't': opt_t++; break;
        default: usage();
        }
    }
    const char *name = ".";
    if (dos_optind + 1 == argc)
        name = argv[dos_optind];
    else if (dos_optind != argc)
        usage();

    errcode_t err = biosdev::ext2fs_open(nullptr, 0, 0, 0, dos_io_manager, &fs);
    if (err)
        fatal_error("Cannot open ext2 file system", static_cast<int32_t>(err));
    ext2_ino_t ino;
    err = path_lookup(fs, EXT2_ROOT_INO, cwd_inode, name, &ino);
    if (err)
        fatal_error("Cannot find file", static_cast<int32_t>(err));
    struct ext2_inode inode;
    err = ext2fs_read_inode(fs, ino, &inode);
    if (err)
        fatal_error("Cannot read inode information", static_cast<int32_t>(err));

    if ((inode.i_mode & LINUX_S_IFMT) != LINUX_S_IFDIR || opt_d) {
        file_entry single = {ino, name, inode};
        if (print_listing(&single, 1))
            return 1;
        return finish();
    }

    err = ext2fs_dir_iterate(fs, ino, 0, nullptr, collect_entry, nullptr);
    if (err)
        fatal_error("Cannot read directory", static_cast<int32_t>(err));
    // The iteration ends quietly when memory runs out; what was gathered
    // by then is not a listing.
    if (out_of_memory)
        return 1;
    if (opt_l || opt_t) {
        for (int i = 0; i < entry_count; i++) {
            err = ext2fs_read_inode(fs, entries[i].ino, &entries[i].inode);
            if (err)
                fatal_error("Cannot read file information", static_cast<int32_t>(err));
        }
    }
    std::stable_sort(entries, entries + entry_count, [](const file_entry &a, const file_entry &b) {
        return compare_entries(&a, &b) < 0;
    });
    if (print_listing(entries, entry_count))
        return 1;
    return finish();
}
