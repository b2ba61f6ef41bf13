// biosdisk over disk images and host disks, or over a scripted disk in tests.
#include "platform/biosdisk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/scripted_disk.h"

namespace {

scripted_disk *script = nullptr;

// One open disk per drive number, kept while the name behind it still
// names the same file.  Nothing here allocates, so that a drive without
// memory to spare answers with a status instead of an exception.
struct host_disk {
    int fd = -1;
    uint64_t size = 0;
    dev_t dev = 0;
    ino_t ino = 0;
};
host_disk host_disks[256];

// The image or host disk named for a drive, or null when there is none.
const char *disk_path(int drive)
{
    char name[16];
    snprintf(name, sizeof name, "QVDISK%02X", drive);
    if (const char *value = getenv(name))
        return value;
    static char path[16];
    if (drive & 0x80) {
        int n = drive - 0x80;
        if (n >= 26)
            return nullptr;
        snprintf(path, sizeof path, "/dev/sd%c", 'a' + n);
    } else {
        snprintf(path, sizeof path, "/dev/fd%d", drive);
    }
    return path;
}

// The disk behind a drive is settled by its first request and looked up
// again by every drive-parameter request, which also notices an image made
// anew under the same name; reads in between go to the disk already open.
host_disk *open_host_disk(int drive, bool recheck)
{
    host_disk &d = host_disks[drive];
    if (d.fd >= 0 && !recheck)
        return &d;
    const char *path = disk_path(drive);
    if (d.fd >= 0 && path) {
        struct stat st;
        if (stat(path, &st) == 0 && st.st_dev == d.dev && st.st_ino == d.ino)
            return &d;
    }
    if (d.fd >= 0)
        close(d.fd);
    d = host_disk{};
    if (!path)
        return nullptr;
    d.fd = open(path, O_RDONLY | O_CLOEXEC);
    if (d.fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(d.fd, &st) == 0) {
        d.dev = st.st_dev;
        d.ino = st.st_ino;
    }
    off_t end = lseek(d.fd, 0, SEEK_END);
    d.size = end > 0 ? static_cast<uint64_t>(end) : 0;
    return &d;
}

struct geometry {
    int heads;
    int sectors;
    int cylinders;
};

geometry geometry_for(uint64_t bytes, int heads, int sectors, int cylinders)
{
    if (cylinders == 0 && heads > 0 && sectors > 0) {
        uint64_t whole = bytes / (static_cast<uint64_t>(heads) * sectors * BIOS_SECTOR_SIZE);
        cylinders = whole > BIOS_MAX_CYLINDERS ? BIOS_MAX_CYLINDERS : static_cast<int>(whole);
    }
    return {heads, sectors, cylinders};
}

// Function 08h: CL, CH, DL, DH in the first four bytes of the buffer.
void store_params(const geometry &g, unsigned char *out)
{
    // A disk smaller than one cylinder still reports cylinder 0.
    int highest = g.cylinders > 0 ? g.cylinders - 1 : 0;
    out[0] = static_cast<unsigned char>((g.sectors & 0x3F) | ((highest >> 2) & 0xC0));
    out[1] = static_cast<unsigned char>(highest & 0xFF);
    out[2] = 1;
    out[3] = static_cast<unsigned char>(g.heads - 1);
}

// The absolute sector of (c, h, s), or -1 when s is outside the track.
int64_t chs_to_sector(const geometry &g, const bios_call &c)
{
    if (c.sector == 0 || c.sector > g.sectors || c.head >= g.heads)
        return -1;
    return (static_cast<int64_t>(c.track) * g.heads + c.head) * g.sectors + c.sector - 1;
}

int serve_script(const bios_call &c, void *buffer)
{
    if (script->drive >= 0 && script->drive != c.drive)
        return BIOS_STATUS_NO_DRIVE;
    geometry g = geometry_for(script->data.size(), script->heads, script->sectors,
                              script->cylinders);
    if (c.cmd == BIOS_CMD_PARAMS) {
        store_params(g, static_cast<unsigned char *>(buffer));
        return 0;
    }
    int64_t first = chs_to_sector(g, c);
    uint64_t bytes = static_cast<uint64_t>(c.count) * BIOS_SECTOR_SIZE;
    if (first < 0 || static_cast<uint64_t>(first) * BIOS_SECTOR_SIZE + bytes > script->data.size())
        return BIOS_STATUS_SECTOR_NOT_FOUND;
    memcpy(buffer, script->data.data() + first * BIOS_SECTOR_SIZE, bytes);
    return 0;
}

int serve_host(const bios_call &c, void *buffer)
{
    host_disk *d = open_host_disk(c.drive, c.cmd == BIOS_CMD_PARAMS);
    if (!d)
        return BIOS_STATUS_NO_DRIVE;
    geometry g = (c.drive & 0x80) ? geometry_for(d->size, BIOS_HD_HEADS, BIOS_HD_SECTORS, 0)
                                  : geometry_for(d->size, BIOS_FD_HEADS, BIOS_FD_SECTORS, 0);
    if (c.cmd == BIOS_CMD_PARAMS) {
        store_params(g, static_cast<unsigned char *>(buffer));
        return 0;
    }
    int64_t first = chs_to_sector(g, c);
    uint64_t bytes = static_cast<uint64_t>(c.count) * BIOS_SECTOR_SIZE;
    if (first < 0 || static_cast<uint64_t>(first) * BIOS_SECTOR_SIZE + bytes > d->size)
        return BIOS_STATUS_SECTOR_NOT_FOUND;
    auto *out = static_cast<unsigned char *>(buffer);
    uint64_t done = 0;
    while (done < bytes) {
        ssize_t n = pread(d->fd, out + done, bytes - done,
                          static_cast<off_t>(first * BIOS_SECTOR_SIZE + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return BIOS_STATUS_READ_ERROR;
        if (n == 0)
            return BIOS_STATUS_SECTOR_NOT_FOUND;  // the disk shrank under us
        done += static_cast<uint64_t>(n);
    }
    return 0;
}

}  // namespace

void biosdisk_use_script(scripted_disk *disk)
{
    script = disk;
}

int biosdisk(int cmd, int drive, int head, int track, int sector, int count, void *buffer)
{
    // The runtime's transfer buffer holds 18 sectors; it refuses more itself.
    if (cmd == BIOS_CMD_READ && static_cast<unsigned>(count) > BIOS_MAX_SECTORS)
        return BIOS_STATUS_BAD_COMMAND;
    bios_call c{cmd, drive & 0xFF, head & 0xFF, track & 0x3FF, sector & 0x3F, count & 0xFF};
    if (script) {
        script->calls.push_back(c);
        if (script->answer) {
            int status = script->answer(c);
            if (status >= 0)
                return status;
        }
    }
    if (c.cmd != BIOS_CMD_PARAMS && c.cmd != BIOS_CMD_READ)
        return BIOS_STATUS_BAD_COMMAND;
    if (c.cmd == BIOS_CMD_READ && c.count == 0)
        return BIOS_STATUS_BAD_COMMAND;
    return script ? serve_script(c, buffer) : serve_host(c, buffer);
}
