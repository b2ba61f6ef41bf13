// The DOS runtime's time and ctime: 32-bit times, shown in local time by
// the TZ rules, and in UTC when TZ is not set.
#pragma once

#include <cstdint>

typedef uint32_t dos_time_t;

dos_time_t dos_time(dos_time_t *t);

// "Www Mmm dd hh:mm:ss yyyy\n" in a static buffer.
const char *dos_ctime(const dos_time_t *t);
