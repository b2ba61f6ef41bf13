// BIOS drive geometry and whole-sector reads by absolute sector number.
#pragma once

#include <cstdint>
#include <cstdio>


// One geometry for the whole process; disk_sectors 0 means not fetched yet.
extern int32_t disk_sectors;
extern int32_t disk_heads;

// Receives the trace lines: always the current standard error stream, which
// the runtime replaces before main.
extern FILE *&log_file;

// Fetches the geometry of drive; 0, or the BIOS status of function 08h.
int get_geometry(int drive);

// Reads count sectors from absolute sector on drive into buffer (512 bytes
// each); 0, or the non-zero BIOS status.  Traces each sector on log_file.
int read_sectors(int drive, int32_t sector, int count, void *buffer);

// Shows one sector in hexadecimal and as characters on standard error, then
// waits for one character on standard input.
void hex_dump(const unsigned char *sector);
