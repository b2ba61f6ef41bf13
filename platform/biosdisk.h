// The BIOS fixed-disk services (interrupt 13h), as the runtime library's
// biosdisk reaches them.
#pragma once

// BIOS functions the system uses.
constexpr int BIOS_CMD_READ = 0x02;
constexpr int BIOS_CMD_PARAMS = 0x08;

// Statuses this layer answers by itself.
constexpr int BIOS_STATUS_BAD_COMMAND = 0x01;      // also: more than 18 sectors
constexpr int BIOS_STATUS_SECTOR_NOT_FOUND = 0x04; // no such sector on the disk
constexpr int BIOS_STATUS_NO_DRIVE = 0x07;         // nothing behind the drive number
constexpr int BIOS_STATUS_READ_ERROR = 0x10;       // the host could not read the disk

// Sectors one call can carry through the runtime's transfer buffer.
constexpr int BIOS_MAX_SECTORS = 18;
constexpr int BIOS_SECTOR_SIZE = 512;

// Translated geometry reported for hard disks and floppies.
constexpr int BIOS_HD_HEADS = 255;
constexpr int BIOS_HD_SECTORS = 63;
constexpr int BIOS_FD_HEADS = 2;
constexpr int BIOS_FD_SECTORS = 18;
constexpr int BIOS_MAX_CYLINDERS = 1024;     // the call carries the cylinder in 10 bits

// Calls function cmd on the drive; returns the BIOS status, 0 for success.
// The BIOS receives the low 8 bits of drive, head and count, the cylinder
// (track) as 10 bits and the sector in bits 0-5.  The disk behind drive
// 0xNN is the image or device named by QVDISKNN; without it hard disk
// 0x80+n is the host's nth whole disk and floppy n is /dev/fdn.  Every disk
// is opened read-only.
int biosdisk(int cmd, int drive, int head, int track, int sector, int count, void *buffer);
