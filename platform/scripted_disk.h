// An in-memory disk that takes the place of the host's disks, for tests:
// it records every call that reaches the BIOS and can answer any status.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// One call as the BIOS received it (masked to the widths of the registers).
struct bios_call {
    int cmd;
    int drive;
    int head;
    int track;   // cylinder, 10 bits
    int sector;  // bits 0-5 of CL
    int count;
};

struct scripted_disk {
    std::vector<unsigned char> data;  // the disk's sectors, from sector 0
    int drive = -1;                   // the only drive that answers; -1: every drive
    int heads = 255;                  // geometry reported by function 08h
    int sectors = 63;
    int cylinders = 0;                // 0: as many as data holds whole, at most 1024
    // Asked before each call is served: a status >= 0 is answered as it is
    // (the buffer left alone), -1 lets the disk serve the call.
    std::function<int(const bios_call &)> answer;
    std::vector<bios_call> calls;     // every call that reached the BIOS

    // Sector n of data (grown with zeros when needed).
    unsigned char *sector(uint32_t n);
};

// Puts disk in place of the host's disks for every later biosdisk call;
// nullptr gives the host's disks back.
void biosdisk_use_script(scripted_disk *disk);
