// The DOS runtime's atoi: its long has 32 bits, so a number beyond that
// range comes back as the nearest limit, not cut to its low bits.
#pragma once

#include <climits>
#include <cstdint>
#include <cstdlib>

inline int dos_atoi(const char *s)
{
    long v = strtol(s, nullptr, 10);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int>(v);
}
