// An in-memory disk that takes the place of the host's disks, for tests.
#include "platform/scripted_disk.h"

#include <cstddef>

#include "platform/biosdisk.h"

unsigned char *scripted_disk::sector(uint32_t n)
{
    size_t end = (static_cast<size_t>(n) + 1) * BIOS_SECTOR_SIZE;
    if (data.size() < end)
        data.resize(end);
    return data.data() + static_cast<size_t>(n) * BIOS_SECTOR_SIZE;
}
