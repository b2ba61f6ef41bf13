// BIOS drive geometry and whole-sector reads by absolute sector number.
#include "disk/sector_io.h"

#include "disk/error_texts.h"
#include "disk/partition_format.h"
#include "platform/biosdisk.h"

int32_t disk_sectors = 0;
int32_t disk_heads = 0;

// Bound to the variable, not to its value at start-up.
FILE *&log_file = stderr;

int get_geometry(int drive)
{
    unsigned char params[4] = {};  // CL, CH, DL, DH
    int status = biosdisk(BIOS_CMD_PARAMS, drive, 0, 0, 0, 0, params);
    if (status != 0)
        return status;
    int32_t sectors = params[0] & 0x3F;
    int32_t heads = params[3] + 1;
    // No address can be worked out from such a geometry: keep it unfetched.
    if (sectors == 0 || heads == 0)
        return BIOS_STATUS_NO_DRIVE;
    disk_sectors = sectors;
    disk_heads = heads;
    return 0;
}

int read_sectors(int drive, int32_t sector, int count, void *buffer)
{
    if (disk_sectors == 0) {
        int status = get_geometry(drive);
        if (status != 0)
            return status;
    }
    int32_t s = sector % disk_sectors + 1;
    int32_t t = sector / disk_sectors;
    int32_t h = t % disk_heads;
    int32_t c = t / disk_heads;

    // Beyond cylinder 1023 (a negative number is a sector past 2^31, further
    // still) the BIOS would wrap the cylinder onto another sector.
    if (sector < 0 || c >= BIOS_MAX_CYLINDERS) {
        fprintf(stderr, "Error reading sector 0x%x\n", static_cast<unsigned>(sector));
        return BIOS_STATUS_SECTOR_NOT_FOUND;
    }

    int status = biosdisk(BIOS_CMD_READ, drive, h, c, s, count, buffer);
    if (status == BIOS_DISK_CHANGED)
        status = biosdisk(BIOS_CMD_READ, drive, h, c, s, count, buffer);
    if (status != 0)
        fprintf(stderr, "Error reading sector 0x%x\n", static_cast<unsigned>(sector));
    for (int i = 0; i < count; i++)
        fprintf(log_file, "Dump sector 0x%x:\n", static_cast<unsigned>(s + i));
    fflush(log_file);
    return status;
}

void hex_dump(const unsigned char *sector)
{
    constexpr int ROW = 16;
    for (int row = 0; row < SECTOR_SIZE / ROW; row++) {
        const unsigned char *p = sector + row * ROW;
        for (int i = 0; i < ROW; i++)
            fprintf(stderr, "%2x ", p[i]);
        fputs("| ", stderr);
        for (int i = 0; i < ROW; i++)
            fputc(p[i] < 0x30 || p[i] >= 0x80 ? '.' : p[i], stderr);
        fputc('\n', stderr);
    }
    getchar();
}
