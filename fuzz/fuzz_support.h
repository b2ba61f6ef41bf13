// What the fuzz targets share: a scripted disk made from the input with a
// budget of BIOS calls, and quiet standard streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "disk/sector_io.h"
#include "platform/biosdisk.h"
#include "platform/scripted_disk.h"

// Every call past the budget fails as a sector beyond the disk, so that any
// input ends quickly, however its structures loop.
constexpr size_t FUZZ_CALL_BUDGET = 4096;

struct fuzz_disk {
    scripted_disk disk;
    size_t budget;

    fuzz_disk(const uint8_t *data, size_t size, size_t call_budget = FUZZ_CALL_BUDGET)
        : budget(call_budget)
    {
        disk.data.assign(data, data + size);
        disk.answer = [this](const bios_call &) {
            return disk.calls.size() > budget ? BIOS_STATUS_SECTOR_NOT_FOUND : -1;
        };
        biosdisk_use_script(&disk);
        // One geometry per process in the programs; one per input here, so
        // that an input replays alike whatever ran before it.
        disk_sectors = 0;
        disk_heads = 0;
    }
    ~fuzz_disk() { biosdisk_use_script(nullptr); }
    fuzz_disk(const fuzz_disk &) = delete;
    fuzz_disk &operator=(const fuzz_disk &) = delete;

    // A fresh budget for the next step.
    void refill() { disk.calls.clear(); }
};

// The text at p up to a NUL, at most max bytes; p and rest move past it and
// past its NUL.
inline std::string fuzz_take_text(const uint8_t *&p, size_t &rest, size_t max)
{
    size_t len = 0;
    while (len < rest && len < max && p[len] != 0)
        len++;
    std::string text(reinterpret_cast<const char *>(p), len);
    if (len < rest && p[len] == 0)
        len++;
    p += len;
    rest -= len;
    return text;
}

// The sector trace and the listings go nowhere, unless QV_FUZZ_VERBOSE is set.
inline void fuzz_quiet_streams()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    if (getenv("QV_FUZZ_VERBOSE"))
        return;
    if (FILE *null = fopen("/dev/null", "w")) {
        stdout = null;
        stderr = null;
    }
}

// A check that must hold for every input.
#define FUZZ_CHECK(cond)                                                                     \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            fprintf(fuzz_report(), "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            abort();                                                                         \
        }                                                                                    \
    } while (0)

// The process's own standard error, whatever stderr now is.
inline FILE *fuzz_report()
{
    static FILE *report = [] {
        FILE *f = fdopen(dup(2), "w");
        if (f)
            setvbuf(f, nullptr, _IONBF, 0);
        return f;
    }();
    return report ? report : stderr;
}
