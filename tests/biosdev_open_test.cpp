// The file-system open through the DOS I/O manager on real images: which
// manager calls the ext2 library makes, in which order, and what it gets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "biosdev/dos_io.h"
#include "biosdev/fs_open.h"
#include "platform/dos_errno.h"
#include "tests/support/fixture.h"

namespace {

// A manager that logs each call and hands it on to dos_io_manager.
std::vector<std::string> trace;
struct struct_io_manager tracer;

errcode_t trace_open(const char *name, int flags, io_channel *channel)
{
    trace.push_back("open(" + std::string(name) + ")");
    errcode_t err = dos_io_manager->open(name, flags, channel);
    if (!err)
        (*channel)->manager = &tracer;  // later calls come through the channel
    return err;
}

errcode_t trace_close(io_channel channel)
{
    trace.push_back("close");
    return dos_io_manager->close(channel);
}

errcode_t trace_set_blksize(io_channel channel, int blksize)
{
    trace.push_back("set_blksize(" + std::to_string(blksize) + ")");
    return dos_io_manager->set_blksize(channel, blksize);
}

errcode_t trace_read_blk(io_channel channel, unsigned long block, int count, void *data)
{
    trace.push_back("read_blk(" + std::to_string(block) + "," + std::to_string(count) + ")");
    return dos_io_manager->read_blk(channel, block, count, data);
}

errcode_t trace_write_blk(io_channel channel, unsigned long block, int count, const void *data)
{
    trace.push_back("write_blk(" + std::to_string(block) + "," + std::to_string(count) + ")");
    return dos_io_manager->write_blk(channel, block, count, data);
}

errcode_t trace_flush(io_channel channel)
{
    trace.push_back("flush");
    return dos_io_manager->flush(channel);
}

// dos_io_manager with its filled slots traced; the empty ones stay empty.
io_manager tracing_manager()
{
    tracer = *dos_io_manager;
    tracer.open = trace_open;
    tracer.close = trace_close;
    tracer.set_blksize = trace_set_blksize;
    tracer.read_blk = trace_read_blk;
    tracer.write_blk = trace_write_blk;
    tracer.flush = trace_flush;
    return &tracer;
}

std::string joined(const std::vector<std::string> &calls)
{
    std::string s;
    for (const std::string &c : calls)
        s += (s.empty() ? "" : " ") + c;
    return s;
}

fixture::partition linux_part(uint64_t sectors, const std::string &content)
{
    fixture::partition p;
    p.type = "83";
    p.sectors = sectors;
    p.content = content;
    return p;
}

std::string ext2(const std::string &name, uint64_t kib, int block_size,
                 const std::string &options, const std::string &tree = "")
{
    fixture::ext2_recipe recipe;
    recipe.kib = kib;
    recipe.block_size = block_size;
    recipe.options = options;
    recipe.tree = tree;
    return fixture::make_ext2(name, recipe);
}

// Drive 0x81: 1 KiB blocks with two descriptor blocks (40 groups), 4 KiB
// blocks with one and a few files, a Linux partition without ext2.
// Drive 0x80: descriptor tables around what one BIOS call carries.
struct images {
    std::string disk81, disk80;
    images()
    {
        std::string tree = fixture::make_tree(
            "tree", {{"hello.txt", "hello, world\n"}, {"data.bin", std::string(10000, 'x') + "end"}});
        disk81 = fixture::make_disk("disk81", 120000,
                                    {linux_part(81920, ext2("two_gd", 40960, 1024, "-g 1024")),
                                     linux_part(16384, ext2("one_gd", 8192, 4096, "", tree)),
                                     linux_part(2048, "")});
        // 1 KiB blocks, 256 per group: 32 descriptors a block, so 288 groups
        // fill 9 blocks (9216 bytes) and 289 need 10.  4 KiB blocks: 128 a block.
        std::string opts = "-g 256 -O ^resize_inode -N 1024";
        disk80 = fixture::make_disk(
            "disk80", 2 * (600 * 256 * 2 + 520 * 1024 * 2),
            {linux_part(288 * 256 * 2 + 2048, ext2("gd9", 288 * 256, 1024, opts)),
             linux_part(289 * 256 * 2 + 2048, ext2("gd10", 289 * 256, 1024, opts)),
             linux_part(256 * 1024 * 2 + 2048, ext2("gd2", 256 * 1024, 4096, opts)),
             linux_part(257 * 1024 * 2 + 2048, ext2("gd3", 257 * 1024, 4096, opts))});
    }
};

const images &disks()
{
    static images i;
    setenv("QVDISK81", i.disk81.c_str(), 1);
    setenv("QVDISK80", i.disk80.c_str(), 1);
    return i;
}

void set_qvdev(const char *value)
{
    if (value)
        setenv("QVDEV", value, 1);
    else
        unsetenv("QVDEV");
}

// The open as the programs make it (no name) unless a name is given.
struct open_case {
    const char *what;
    const char *qvdev;  // null: absent
    const char *name;
    errcode_t result;
    int block_size;     // of the open file system
    const char *calls;
};

TEST(BiosdevOpen, ManagerCallsAndResults)
{
    disks();
    const std::string super = "set_blksize(1024) read_blk(1,-1024) ";
    const open_case cases[] = {
        {"4 KiB blocks, one descriptor block", nullptr, nullptr, 0, 4096,
         "open(/dev/sdb2) set_blksize(1024) read_blk(1,-1024) set_blksize(4096) read_blk(1,1)"},
        // The library reads the whole descriptor table in one request.
        {"1 KiB blocks, two descriptor blocks", "/dev/sdb1", nullptr, 0, 1024,
         "open(/dev/sdb1) set_blksize(1024) read_blk(1,-1024) set_blksize(1024) read_blk(2,2)"},
        {"a Linux partition without ext2", "/dev/sdb3", nullptr, EXT2_ET_BAD_MAGIC, 0,
         "open(/dev/sdb3) set_blksize(1024) read_blk(1,-1024) close"},
        {"options after '?'", "/dev/sdb2?x", nullptr, EXT2_ET_INVALID_ARGUMENT, 0,
         "open(/dev/sdb2) close"},
        {"a '?' alone", "/dev/sdb2?", nullptr, EXT2_ET_INVALID_ARGUMENT, 0, "open(/dev/sdb2) close"},
        {"QVDEV empty", "", nullptr, EXT2_ET_BAD_DEVICE_NAME, 0, "open()"},
        {"QVDEV names another drive", "/dev/hda1", nullptr, 0, 1024,
         "open(/dev/hda1) set_blksize(1024) read_blk(1,-1024) set_blksize(1024) read_blk(2,9)"},
        {"a given name wins over QVDEV", "/dev/sdb3", "/dev/sdb2", 0, 4096,
         "open(/dev/sdb2) set_blksize(1024) read_blk(1,-1024) set_blksize(4096) read_blk(1,1)"},
        {"a floppy", "/dev/fd0", nullptr, DOS_EINVAL, 0, "open(/dev/fd0)"},
        // More than 18 sectors of descriptors: one request, refused whole.
        {"1 KiB blocks, ten descriptor blocks", "/dev/sda2", nullptr, DOS_EFAULT, 0,
         "open(/dev/sda2) set_blksize(1024) read_blk(1,-1024) set_blksize(1024) read_blk(2,10) close"},
        {"4 KiB blocks, two descriptor blocks", "/dev/sda3", nullptr, 0, 4096,
         "open(/dev/sda3) set_blksize(1024) read_blk(1,-1024) set_blksize(4096) read_blk(1,2)"},
        {"4 KiB blocks, three descriptor blocks", "/dev/sda4", nullptr, DOS_EFAULT, 0,
         "open(/dev/sda4) set_blksize(1024) read_blk(1,-1024) set_blksize(4096) read_blk(1,3) close"},
    };
    for (const open_case &c : cases) {
        SCOPED_TRACE(c.what);
        set_qvdev(c.qvdev);
        trace.clear();
        auto *untouched = reinterpret_cast<ext2_filsys>(0x1);
        ext2_filsys fs = untouched;
        EXPECT_EQ(biosdev::ext2fs_open(c.name, 0, 0, 0, tracing_manager(), &fs), c.result);
        EXPECT_EQ(joined(trace), c.calls);
        if (c.result != 0) {
            EXPECT_EQ(fs, untouched);
            continue;
        }
        EXPECT_EQ(static_cast<int>(fs->blocksize), c.block_size);
        ext2fs_free(fs);
    }
    set_qvdev(nullptr);
}

// The blocks that debugfs names for a file read through the channel give
// the file's bytes, as they lie in the image.
TEST(BiosdevOpen, FileBlocksReadThroughTheChannel)
{
    const images &d = disks();
    set_qvdev(nullptr);
    ext2_filsys fs = nullptr;
    ASSERT_EQ(biosdev::ext2fs_open(nullptr, 0, 0, 0, dos_io_manager, &fs), 0);
    ASSERT_EQ(fs->blocksize, 4096u);

    std::string device = fixture::partition_device(d.disk81, 2);
    uint64_t part_offset = fixture::partitions(d.disk81).at(2).start * 512;
    std::string image = fixture::read_file(d.disk81);
    std::istringstream blocks(fixture::debugfs(device, "blocks /data.bin"));
    std::string content;
    unsigned long block;
    std::vector<char> buf(4096);
    while (blocks >> block) {
        ASSERT_EQ(io_channel_read_blk(fs->io, block, 1, buf.data()), 0);
        EXPECT_EQ(std::string(buf.data(), 4096), image.substr(part_offset + block * 4096, 4096));
        content.append(buf.data(), 4096);
    }
    EXPECT_EQ(content.substr(0, 10003), std::string(10000, 'x') + "end");
    ext2fs_free(fs);
}

// Writes are refused with a message each, the library is told they worked,
// and the image stays as it was: also when the library itself writes.
TEST(BiosdevOpen, WritesRefused)
{
    const images &d = disks();
    set_qvdev(nullptr);
    std::string before = fixture::sha256(d.disk81);
    const std::string message = "Refusing to write to media!\n";
    ASSERT_EQ(message.size(), 28u);

    ext2_filsys fs = nullptr;
    ASSERT_EQ(biosdev::ext2fs_open(nullptr, 0, 0, 0, dos_io_manager, &fs), 0);
    std::vector<char> zeros(4096);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(io_channel_write_blk(fs->io, 0, 1, zeros.data()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), message + message + message);
    ext2fs_free(fs);

    // A read-write open whose close writes the superblock and descriptors back.
    trace.clear();
    ASSERT_EQ(biosdev::ext2fs_open(nullptr, EXT2_FLAG_RW, 0, 0, tracing_manager(), &fs), 0);
    ext2fs_mark_super_dirty(fs);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ext2fs_close_free(&fs), 0);
    std::string err = testing::internal::GetCapturedStderr();
    size_t writes = 0;
    for (const std::string &call : trace)
        writes += call.rfind("write_blk(", 0) == 0;
    EXPECT_GT(writes, 0u);
    std::string expected;
    for (size_t i = 0; i < writes; i++)
        expected += message;
    EXPECT_EQ(err, expected);

    EXPECT_EQ(fixture::sha256(d.disk81), before);
}

}  // namespace
