// The DOS I/O manager's block reads, and its other operations.
#include <cstdio>
#include <cstdlib>

#include "biosdev/dos_io.h"
#include "platform/biosdisk.h"
#include "platform/dos_errno.h"

void dos_offset_to_chs(uint64_t offset, dos_chs *chs, const dos_partition *partition)
{
    chs->offset = static_cast<uint16_t>(offset % 512);
    uint32_t s = partition->start + static_cast<uint32_t>(offset / 512);
    uint32_t sectors = partition->sectors, heads = partition->heads;
    if (sectors == 0 || heads == 0) {  // no address exists on such a drive
        chs->cylinder = chs->head = chs->sector = 0;
        return;
    }
    chs->cylinder = static_cast<uint16_t>(s / (sectors * heads));
    chs->head = static_cast<uint16_t>(s / sectors % heads);
    chs->sector = static_cast<uint16_t>(s % sectors + 1);
}

errcode_t dos_read_blk(io_channel channel, unsigned long block, int count, void *data)
{
    if (channel->magic != EXT2_ET_MAGIC_IO_CHANNEL)
        return EXT2_ET_MAGIC_IO_CHANNEL;
    auto *partition = static_cast<const dos_partition *>(channel->private_data);

    uint32_t block_size = static_cast<uint32_t>(channel->block_size);
    uint32_t bytes = count < 0 ? 0u - static_cast<uint32_t>(count)
                               : static_cast<uint32_t>(count) * block_size;
    uint64_t offset = static_cast<uint64_t>(block) * block_size;

    // A first sector beyond cylinder 1023 would wrap onto another one.
    uint64_t first = partition->start + offset / 512;
    uint64_t reach = uint64_t{BIOS_MAX_CYLINDERS} * partition->heads * partition->sectors;
    if (first >= reach) {
        dos_error_class = DOS_ERR_BIOS;
        return DOS_EFAULT;
    }

    dos_chs chs;
    dos_offset_to_chs(offset, &chs, partition);
    int nsects = bytes < 512 ? 1 : static_cast<int>(bytes / 512);

    // One call straight into the caller's buffer, never split: more than the
    // runtime's transfer buffer holds fails there.
    dos_bios_status = biosdisk(BIOS_CMD_READ, partition->drive, chs.head, chs.cylinder, chs.sector,
                               nsects, data);
    if (dos_bios_status & 0xFF) {
        dos_error_class = DOS_ERR_BIOS;
        return DOS_EFAULT;
    }
    return 0;
}

errcode_t dos_set_blksize(io_channel channel, int blksize)
{
    channel->block_size = blksize;
    return 0;
}

errcode_t dos_write_blk(io_channel /*channel*/, unsigned long /*block*/, int /*count*/,
                        const void * /*data*/)
{
    // The disk is never written; the library carries on as if it had been.
    static const char message[] = "Refusing to write to media!\n";
    fwrite(message, 1, sizeof message - 1, stderr);
    return 0;
}

errcode_t dos_flush(io_channel /*channel*/)
{
    return 0;
}

errcode_t dos_close(io_channel channel)
{
    // The partition record stays cached for a later open of the same name.
    if (!channel)
        return 0;
    free(channel->name);
    free(channel);
    return 0;
}
