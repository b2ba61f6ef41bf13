// The file block copy: one regular file, block by block, to an output stream.
#pragma once

#include <ext2fs/ext2fs.h>

#include <cstdint>
#include <cstdio>

// How the copy ended so far.
constexpr int COPY_OK = 0;
constexpr int COPY_READ_FAILED = 1;   // "Cannot read source file" already said
constexpr int COPY_WRITE_FAILED = 2;  // the caller names the destination

// The logical block expected next; only grows.
extern int32_t next_block;
// One file-system block, malloc'ed by main: every block and every hole's
// zeros pass through it.
extern char *data_buf;
// The stream the copy writes to, fixed by main before the iteration.
extern FILE *copy_out;
extern int copy_status;

// What both copies do before their output: open the file system, allocate
// data_buf, find the source and check that it is a regular file.  Every
// failure ends the program with its message.
void open_source(const char *name, ext2_filsys *fs, ext2_ino_t *ino, ext2_inode *inode);

// The callback for ext2fs_block_iterate; priv_data is the file's inode.
int output_block(ext2_filsys fs, blk_t *blocknr, int blockcnt, void *priv_data);

// After a complete iteration: the zeros of a hole at the end of the file,
// up to its size.  Returns copy_status.
int finish_copy(ext2_filsys fs, const ext2_inode *inode);
