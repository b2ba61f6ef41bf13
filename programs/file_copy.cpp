// The file block copy: one regular file, block by block, to an output stream.
#include "programs/file_copy.h"

#include <cstdlib>
#include <cstring>

#include "biosdev/dos_io.h"
#include "biosdev/fs_open.h"
#include "disk/error_texts.h"
#include "disk/cwd.h"
#include "programs/path_lookup.h"

int32_t next_block = 0;
char *data_buf = nullptr;
FILE *copy_out = nullptr;
int copy_status = COPY_OK;

namespace {

// Bytes of logical block blockcnt that lie within size: 0 for a block that
// starts at or past the end.  The block count and the size are both below
// 2^32 blocks and bytes, so 64 bits never wrap.
size_t block_length(ext2_filsys fs, uint64_t size, int64_t blockcnt)
{
    uint64_t start = static_cast<uint64_t>(blockcnt) * fs->blocksize;
    if (start >= size)
        return 0;
    uint64_t rest = size - start;
    return rest < fs->blocksize ? static_cast<size_t>(rest) : fs->blocksize;
}

bool put(const char *p, size_t n)
{
    if (n == 0 || fwrite(p, 1, n, copy_out) == n)
        return true;
    copy_status = COPY_WRITE_FAILED;
    return false;
}

// Zeros for the absent blocks from next_block up to end - 1, cut at size.
bool write_hole(ext2_filsys fs, uint64_t size, int64_t end)
{
    bool zeroed = false;
    for (int64_t b = next_block; b < end; b++) {
        size_t length = block_length(fs, size, b);
        if (length == 0)
            break;
        if (!zeroed) {
            memset(data_buf, 0, fs->blocksize);
            zeroed = true;
        }
        if (!put(data_buf, length))
            return false;
    }
    return true;
}

}  // namespace

void open_source(const char *name, ext2_filsys *fs, ext2_ino_t *ino, ext2_inode *inode)
{
    errcode_t err = biosdev::ext2fs_open(nullptr, 0, 0, 0, dos_io_manager, fs);
    if (err)
        fatal_error("Cannot open ext2 file system", static_cast<int32_t>(err));
    data_buf = static_cast<char *>(malloc((*fs)->blocksize));
    if (!data_buf) {
        fwrite("Cannot malloc buffer\n", 1, 21, stderr);
        exit(1);
    }
    err = path_lookup(*fs, EXT2_ROOT_INO, cwd_inode, name, ino);
    if (err)
        fatal_error("Cannot find source file", static_cast<int32_t>(err));
    err = ext2fs_read_inode(*fs, *ino, inode);
    if (err)
        fatal_error("Cannot read inode information", static_cast<int32_t>(err));
    if ((inode->i_mode & LINUX_S_IFMT) != LINUX_S_IFREG) {
        fprintf(stderr, "%s is not a regular file\n", name);
        exit(1);
    }
}

int output_block(ext2_filsys fs, blk_t *blocknr, int blockcnt, void *priv_data)
{
    // The library's own map blocks are no part of the file's bytes.
    if (blockcnt < 0)
        return 0;
    const auto *inode = static_cast<const ext2_inode *>(priv_data);
    // A block past the size is not the file's; finish_copy fills any hole
    // before it, up to the size.
    size_t length = block_length(fs, inode->i_size, blockcnt);
    if (length == 0)
        return 0;
    if (next_block < blockcnt && !write_hole(fs, inode->i_size, blockcnt))
        return BLOCK_ABORT;
    next_block = blockcnt + 1;
    if (io_channel_read_blk(fs->io, *blocknr, 1, data_buf) != 0) {
        fwrite("Cannot read source file\n", 1, 24, stderr);
        copy_status = COPY_READ_FAILED;
        return BLOCK_ABORT;
    }
    return put(data_buf, length) ? 0 : BLOCK_ABORT;
}

int finish_copy(ext2_filsys fs, const ext2_inode *inode)
{
    if (copy_status == COPY_OK) {
        uint64_t blocks = (static_cast<uint64_t>(inode->i_size) + fs->blocksize - 1) / fs->blocksize;
        write_hole(fs, inode->i_size, static_cast<int64_t>(blocks));
    }
    return copy_status;
}
