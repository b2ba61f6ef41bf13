// The DOS I/O manager's open: device names, the partition cache and the channel.
#include <cstdlib>
#include <cstring>

#include "biosdev/dos_io.h"
#include "disk/partition_format.h"
#include "platform/biosdisk.h"
#include "platform/dos_errno.h"

dos_partition **dos_partition_cache = nullptr;
uint16_t dos_partition_count = 0;
dos_partition *dos_current_partition = nullptr;

int dos_bios_status = 0;
int dos_error_class = 0;

namespace {

constexpr uint16_t DOS_CACHE_MAX = 65535;  // dos_partition_count is 16 bits

// ASCII only, whatever the locale: the grammar is about bytes.
unsigned char ascii_upper(unsigned char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

bool ascii_digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// "/dev" must be everything before the last '/'.
bool dev_name_ok(const char *name)
{
    if (!name)
        return false;
    const char *slash = strrchr(name, '/');
    return slash && slash - name == 4 && memcmp(name, "/dev", 4) == 0;
}

// Reads the part after "/dev/" into drive and slot; false for an unknown kind.
// Positions past the end read as NUL.
bool parse_device(const char *dev, dos_partition *p)
{
    unsigned char c[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4 && dev[i]; i++)
        c[i] = static_cast<unsigned char>(dev[i]);

    if (c[0] == 'h' || c[0] == 's') {
        // Anything but a letter in third place lands below 0x80 and is refused.
        p->drive = static_cast<uint8_t>(0x80 + ascii_upper(c[2]) - 'A');
        if (c[3] == 0)
            p->slot = DOS_SLOT_ANY;
        else if (ascii_digit(c[3]))
            p->slot = static_cast<uint8_t>(c[3] - '1');  // '0' wraps to DOS_SLOT_ANY
        else
            p->slot = 0;
        return true;
    }
    if (c[0] == 'f') {
        p->drive = ascii_digit(c[2]) ? static_cast<uint8_t>(c[2] - '0') : 0;
        return true;
    }
    return false;
}

// The record until it is cached; a failure releases it and its name.
struct new_record {
    dos_partition *p = static_cast<dos_partition *>(calloc(1, sizeof(dos_partition)));
    ~new_record()
    {
        if (p) {
            free(p->name);
            free(p);
        }
    }
    dos_partition *release()
    {
        dos_partition *r = p;
        p = nullptr;
        return r;
    }
};

// Geometry and MBR of the record's drive, and the start of the entry its
// slot names.  Fails with the class set.
errcode_t read_partition(dos_partition *p)
{
    unsigned char buf[SECTOR_SIZE];

    dos_bios_status = biosdisk(BIOS_CMD_PARAMS, p->drive, 0, 0, 1, 1, buf);
    if (dos_bios_status & 0xFF) {
        dos_error_class = DOS_ERR_BIOS;
        return DOS_EFAULT;
    }
    unsigned char cl = buf[0], ch = buf[1], dh = buf[3];
    p->cylinders = static_cast<uint16_t>((cl >> 6) * 256 + ch + 1);
    p->heads = static_cast<uint16_t>(dh + 1);
    p->sectors = cl & 0x3F;
    // Nothing on such a drive could be addressed, and reads would divide by zero.
    if (p->sectors == 0 || p->heads == 0) {
        dos_error_class = DOS_ERR_BIOS;
        return DOS_EFAULT;
    }

    dos_bios_status = biosdisk(BIOS_CMD_READ, p->drive, 0, 0, 1, 1, buf);
    if (dos_bios_status & 0xFF) {
        dos_error_class = DOS_ERR_BIOS;
        return DOS_EFAULT;
    }

    const unsigned char *e = dos_find_partition(part_entry(buf, 0), &p->slot);
    if (!e) {
        dos_error_class = p->slot == DOS_SLOT_EMPTY  ? DOS_ERR_EMPTY
                          : p->slot == DOS_SLOT_SWAP ? DOS_ERR_SWAP
                                                     : DOS_ERR_NO_EXT2;
        return DOS_ENODEV;
    }

    // The start comes from the entry's CHS bytes, not its first-sector field.
    uint32_t s = e[PE_START_SECTOR] & 0x3F;
    uint32_t h = e[PE_START_HEAD];
    uint32_t c = (e[PE_START_SECTOR] >> 6) * 256u + e[PE_START_CYLINDER];
    p->start = (c * p->heads + h) * p->sectors + s - 1;
    p->length = get_le32(e + PE_SECTOR_COUNT);
    return 0;
}

}  // namespace

const unsigned char *dos_find_partition(const unsigned char *entries, uint8_t *slot)
{
    auto entry = [entries](int i) { return entries + i * PART_ENTRY_SIZE; };

    if (*slot == DOS_SLOT_ANY) {
        for (int i = 0; i < 4; i++) {
            if (entry(i)[PE_TYPE] == PART_TYPE_LINUX) {
                *slot = static_cast<uint8_t>(i);
                return entry(i);
            }
        }
        return nullptr;
    }
    if (*slot > 3)
        return nullptr;
    const unsigned char *e = entry(*slot);
    if (e[PE_TYPE] == PART_TYPE_LINUX)
        return e;
    if (e[PE_TYPE] == PART_TYPE_EMPTY)
        *slot = DOS_SLOT_EMPTY;
    else if (e[PE_TYPE] == PART_TYPE_SWAP)
        *slot = DOS_SLOT_SWAP;
    return nullptr;
}

io_channel dos_new_channel(dos_partition *partition)
{
    auto *channel = static_cast<io_channel>(calloc(1, sizeof(struct struct_io_channel)));
    if (!channel)
        return nullptr;
    channel->magic = EXT2_ET_MAGIC_IO_CHANNEL;
    channel->manager = dos_io_manager;
    channel->name = static_cast<char *>(malloc(strlen(partition->name) + 1));
    if (!channel->name) {
        free(channel);
        return nullptr;
    }
    strcpy(channel->name, partition->name);
    channel->private_data = partition;
    channel->block_size = 1024;
    channel->read_error = nullptr;
    channel->write_error = nullptr;
    return channel;
}

errcode_t dos_open(const char *name, int /*flags*/, io_channel *channel)
{
    if (!dev_name_ok(name)) {
        dos_error_class = DOS_ERR_NAME;
        return EXT2_ET_BAD_DEVICE_NAME;
    }
    new_record rec;
    if (!rec.p)
        return DOS_ENOMEM;

    dos_partition *found = nullptr;
    for (unsigned i = 0; i < dos_partition_count; i++) {
        if (strcmp(dos_partition_cache[i]->name, name) == 0) {
            found = dos_partition_cache[i];
            break;
        }
    }

    if (!found) {
        if (!parse_device(name + 5, rec.p)) {
            dos_error_class = DOS_ERR_NAME;
            return DOS_ENODEV;
        }
        if (rec.p->drive < 0x80) {
            dos_error_class = DOS_ERR_UNSUPPORTED;
            return DOS_EINVAL;
        }
        rec.p->name = static_cast<char *>(malloc(strlen(name) + 1));
        if (!rec.p->name)
            return DOS_ENOMEM;
        strcpy(rec.p->name, name);

        if (errcode_t err = read_partition(rec.p))
            return err;

        if (dos_partition_count == DOS_CACHE_MAX)
            return DOS_ENOMEM;
        auto *grown = static_cast<dos_partition **>(
            realloc(dos_partition_cache, (dos_partition_count + 1u) * sizeof *dos_partition_cache));
        if (!grown)
            return DOS_ENOMEM;
        dos_partition_cache = grown;
        found = rec.release();
        dos_partition_cache[dos_partition_count++] = found;
    }

    dos_current_partition = found;
    *channel = dos_new_channel(dos_current_partition);
    return *channel ? 0 : DOS_ENOMEM;
}

static struct struct_io_manager dos_io_manager_record = {
    .magic = EXT2_ET_MAGIC_IO_MANAGER,
    .name = "DOS I/O Manager",
    .open = dos_open,
    .close = dos_close,
    .set_blksize = dos_set_blksize,
    .read_blk = dos_read_blk,
    .write_blk = dos_write_blk,
    .flush = dos_flush,
    .write_byte = nullptr,
    .set_option = nullptr,
    .get_stats = nullptr,
    .read_blk64 = nullptr,
    .write_blk64 = nullptr,
    .discard = nullptr,
    .cache_readahead = nullptr,
    .zeroout = nullptr,
    .reserved = {},
};

io_manager dos_io_manager = &dos_io_manager_record;
