// Fuzz target: the work of qvdir, qvtype and qvget in one process over a
// fuzzed ext2 file system, the input, which lies in the second primary
// partition of a disk whose master boot record the target writes.  For a
// few fixed names: the lookup (checked against the library's own), the
// inode, the listing of a directory (with -l and -t unless the input says
// otherwise) through qvdir's own callbacks, the single entry, and the block
// copy of a regular file into memory, each with a budget of BIOS calls,
// entries and bytes.
#include <cstring>
#include <vector>

#include "disk/partition_format.h"
#include "fuzz/fuzz_support.h"
#include "programs/file_copy.h"
#include "programs/path_lookup.h"
#include "tests/support/dos_cache.h"

// qvdir's listing code is static in its source: the target takes that
// source in whole, its main renamed and never called.
#define main qvdir_main
#include "programs/qvdir.cpp"
#undef main

namespace {

constexpr int ENTRY_BUDGET = 2000;
constexpr int BLOCK_BUDGET = 4096;
constexpr size_t BYTE_BUDGET = 1 << 20;
constexpr size_t OPTIONS_BYTE = 2047;

// Partition 2 starts at sector 1: cylinder 0, head 0, sector 2.
constexpr uint32_t PART_START = 1;

const char *const NAMES[] = {
    ".", "/", "a", "d", "/d/f", "l", "l/f", "s/f", "big", "hole", "dev", "fifo",
    "/lost+found/", "d/../a", "x/y/z", "many",
};

int entries_seen;
bool entry_budget_hit;

int collect_within_budget(struct ext2_dir_entry *dirent, int offset, int blocksize, char *buf,
                          void *priv)
{
    if (++entries_seen > ENTRY_BUDGET) {
        entry_budget_hit = true;
        return DIRENT_ABORT;
    }
    return collect_entry(dirent, offset, blocksize, buf, priv);
}

int blocks_seen;
bool block_budget_hit;

int output_within_budget(ext2_filsys f, blk_t *blocknr, int blockcnt, void *priv)
{
    if (++blocks_seen > BLOCK_BUDGET) {
        block_budget_hit = true;
        return BLOCK_ABORT;
    }
    return output_block(f, blocknr, blockcnt, priv);
}

// The copy's destination: counts bytes, and fails past the budget.
ssize_t count_write(void *cookie, const char *, size_t n)
{
    auto *total = static_cast<size_t *>(cookie);
    if (*total + n > BYTE_BUDGET)
        return 0;
    *total += n;
    return static_cast<ssize_t>(n);
}

void reset_listing()
{
    for (int i = 0; i < entry_count; i++)
        free(const_cast<char *>(entries[i].name));
    free(entries);
    entries = nullptr;
    entry_count = entry_capacity = 0;
    out_of_memory = false;
    entries_seen = 0;
    entry_budget_hit = false;
}

// qvdir's options, from a byte of the superblock's padding (input byte
// 2047): all zero bits give -a -i -l -t, as a seed has them.
void set_options(const uint8_t *data, size_t size)
{
    uint8_t bits = size > OPTIONS_BYTE ? data[OPTIONS_BYTE] : 0;
    opt_a = !(bits & 1);
    opt_i = !(bits & 2);
    opt_l = !(bits & 4);
    opt_t = !(bits & 8);
    opt_r = (bits & 16) != 0;
    opt_d = (bits & 32) != 0;
}

void list_directory(ext2_ino_t ino)
{
    reset_listing();
    errcode_t err = ext2fs_dir_iterate(fs, ino, 0, nullptr, collect_within_budget, nullptr);
    if (err == 0 && !out_of_memory) {
        for (int i = 0; i < entry_count; i++)
            if (ext2fs_read_inode(fs, entries[i].ino, &entries[i].inode))
                return reset_listing();
        std::stable_sort(entries, entries + entry_count,
                         [](const file_entry &a, const file_entry &b) {
                             return compare_entries(&a, &b) < 0;
                         });
        print_listing(entries, entry_count);
    }
    reset_listing();
}

void copy_file(ext2_ino_t ino, struct ext2_inode *inode)
{
    size_t total = 0;
    cookie_io_functions_t io = {nullptr, count_write, nullptr, nullptr};
    FILE *out = fopencookie(&total, "w", io);
    if (!out)
        return;
    setvbuf(out, nullptr, _IONBF, 0);
    next_block = 0;
    copy_status = COPY_OK;
    copy_out = out;
    blocks_seen = 0;
    block_budget_hit = false;
    errcode_t err = ext2fs_block_iterate(fs, ino, 0, nullptr, output_within_budget, inode);
    int copied = err ? copy_status : finish_copy(fs, inode);
    // A copy that ran whole is the file, exactly.
    if (!err && !block_budget_hit && copied == COPY_OK)
        FUZZ_CHECK(total == inode->i_size);
    FUZZ_CHECK(total <= inode->i_size);
    fclose(out);
    copy_out = nullptr;
}

void one_name(fuzz_disk &d, const char *name)
{
    d.refill();
    ext2_ino_t ino = 0;
    errcode_t err = path_lookup(fs, EXT2_ROOT_INO, cwd_inode, name, &ino);
    if (err != EXT2_ET_INODE_CORRUPTED) {
        // The library's answer, where it can be asked without harm.
        d.refill();
        ext2_ino_t lib_ino = 0;
        errcode_t lib_err = ext2fs_namei(fs, EXT2_ROOT_INO, cwd_inode, name, &lib_ino);
        FUZZ_CHECK(lib_err == err);
        FUZZ_CHECK(err || lib_ino == ino);
    }
    if (err)
        return;
    d.refill();
    struct ext2_inode inode;
    if (ext2fs_read_inode(fs, ino, &inode))
        return;

    file_entry single = {ino, name, inode};
    d.refill();
    print_listing(&single, 1);
    d.refill();
    if ((inode.i_mode & LINUX_S_IFMT) == LINUX_S_IFDIR && !opt_d)
        list_directory(ino);
    else if ((inode.i_mode & LINUX_S_IFMT) == LINUX_S_IFREG)
        copy_file(ino, &inode);
}

}  // namespace

#ifdef QV_FUZZING
extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t max_size);

// Most bytes of a small file system are file data and free blocks, which
// steer nothing: three mutations in four go to a window of its first 16
// KiB, where the superblock, descriptors, bitmaps, inode table and the
// first directories lie.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t max_size,
                                          unsigned int seed)
{
    constexpr size_t METADATA_END = 16384;
    constexpr size_t WINDOW = 256;
    if (seed % 4 == 0 || size <= METADATA_END)
        return LLVMFuzzerMutate(data, size, max_size);
    size_t start = (seed / 4) % (METADATA_END - WINDOW);
    size_t changed = LLVMFuzzerMutate(data + start, WINDOW, WINDOW);
    // A shorter window is padded back with zeros, so the layout stays.
    for (size_t i = changed; i < WINDOW; i++)
        data[start + i] = 0;
    return size;
}
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quiet_streams();
    std::vector<uint8_t> image(512, 0);
    unsigned char *e = image.data() + PART_TABLE_OFFSET + PART_ENTRY_SIZE;
    e[PE_START_HEAD] = 0;
    e[PE_START_SECTOR] = PART_START + 1;
    e[PE_START_CYLINDER] = 0;
    e[PE_TYPE] = PART_TYPE_LINUX;
    uint32_t sectors = static_cast<uint32_t>(size / 512);
    for (int i = 0; i < 4; i++) {
        e[PE_FIRST_SECTOR + i] = static_cast<unsigned char>(PART_START >> (8 * i));
        e[PE_SECTOR_COUNT + i] = static_cast<unsigned char>(sectors >> (8 * i));
    }
    image[PART_SIGNATURE_OFFSET] = 0x55;
    image[PART_SIGNATURE_OFFSET + 1] = 0xAA;
    image.insert(image.end(), data, data + size);

    fresh_dos_cache cache;
    fuzz_disk d(image.data(), image.size());
    unsetenv("QVDEV");
    fs = nullptr;
    if (biosdev::ext2fs_open(nullptr, 0, 0, 0, dos_io_manager, &fs) != 0)
        return 0;
    set_options(data, size);
    data_buf = static_cast<char *>(malloc(fs->blocksize));
    if (data_buf) {
        for (const char *name : NAMES)
            one_name(d, name);
    }
    free(data_buf);
    data_buf = nullptr;
    free(link_block);
    link_block = nullptr;
    ext2fs_free(fs);
    fs = nullptr;
    return 0;
}
