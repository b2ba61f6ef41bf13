// Fuzz target: dos_open of a fuzzed device name over a fuzzed master boot
// record, one block read on its channel, then the file-system open through
// dos_io_manager.  Input: sectors per track, heads - 1, log2 of the block
// size / 1024, a block count (signed byte), a block number (32 bits, little
// end first), the device name up to a NUL (at most 40 bytes), then the disk
// from sector 0.
#include <cstring>
#include <string>
#include <vector>

#include "biosdev/dos_io.h"
#include "biosdev/fs_open.h"
#include "fuzz/fuzz_support.h"
#include "platform/dos_errno.h"
#include "tests/support/dos_cache.h"

namespace {

constexpr size_t HEADER = 8;
constexpr size_t NAME_MAX_LEN = 40;

bool open_result_known(errcode_t err)
{
    return err == 0 || err == EXT2_ET_BAD_DEVICE_NAME || err == DOS_EFAULT || err == DOS_EINVAL ||
           err == DOS_ENODEV || err == DOS_ENOMEM;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quiet_streams();
    if (size < HEADER)
        return 0;
    const uint8_t *p = data + HEADER;
    size_t rest = size - HEADER;
    std::string name = fuzz_take_text(p, rest, NAME_MAX_LEN);

    // The cache is process-wide and never emptied: each input starts with
    // an empty one, and the records it made are released after it.
    fresh_dos_cache cache;
    fuzz_disk d(p, rest);
    d.disk.sectors = data[0] & 0x3F;
    d.disk.heads = data[1] + 1;

    io_channel channel = nullptr;
    errcode_t err = dos_open(name.c_str(), 0, &channel);
    FUZZ_CHECK(open_result_known(err));
    FUZZ_CHECK(d.disk.calls.size() <= 2);
    if (err == 0) {
        FUZZ_CHECK(channel && channel->private_data == dos_current_partition);
        FUZZ_CHECK(dos_partition_count == 1);
        const dos_partition *part = dos_current_partition;
        FUZZ_CHECK(part->sectors != 0 && part->heads != 0);

        int block_size = 1024 << (data[2] & 3);
        int count = static_cast<int8_t>(data[3]);
        unsigned long block = static_cast<unsigned long>(data[4]) | data[5] << 8 | data[6] << 16 |
                              static_cast<unsigned long>(data[7]) << 24;
        dos_set_blksize(channel, block_size);
        size_t bytes = count < 0 ? static_cast<size_t>(-count) : static_cast<size_t>(count) * block_size;
        // A read fills whole sectors, one at least.
        size_t room = bytes < 512 ? 512 : bytes;
        std::vector<unsigned char> buf(room + 512, 0xEE);
        d.refill();
        errcode_t r = dos_read_blk(channel, block, count, buf.data());
        FUZZ_CHECK(r == 0 || r == DOS_EFAULT);
        FUZZ_CHECK(d.disk.calls.size() <= 1);
        for (size_t i = room; i < buf.size(); i++)
            FUZZ_CHECK(buf[i] == 0xEE);
        dos_close(channel);

        // The same name again: from the cache, no BIOS call.
        d.refill();
        channel = nullptr;
        FUZZ_CHECK(dos_open(name.c_str(), 0, &channel) == 0);
        FUZZ_CHECK(d.disk.calls.empty() && dos_partition_count == 1);
        dos_close(channel);
    }

    d.refill();
    ext2_filsys fs = nullptr;
    err = biosdev::ext2fs_open(name.c_str(), 0, 0, 0, dos_io_manager, &fs);
    if (err == 0) {
        FUZZ_CHECK(fs != nullptr);
        struct ext2_inode inode;
        ext2fs_read_inode(fs, EXT2_ROOT_INO, &inode);
        ext2fs_free(fs);
    } else {
        FUZZ_CHECK(fs == nullptr);
    }
    return 0;
}
