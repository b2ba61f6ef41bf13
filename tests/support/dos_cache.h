// An empty partition cache of the DOS I/O manager for one test, the one
// before it given back afterwards: the cache is process-global and never
// emptied, and tests of one binary may share a process.
#pragma once

#include <cstdlib>

#include "biosdev/dos_io.h"

struct fresh_dos_cache {
    dos_partition **saved_cache = dos_partition_cache;
    uint16_t saved_count = dos_partition_count;
    dos_partition *saved_current = dos_current_partition;

    fresh_dos_cache()
    {
        dos_partition_cache = nullptr;
        dos_partition_count = 0;
        dos_current_partition = nullptr;
    }
    ~fresh_dos_cache()
    {
        for (unsigned i = 0; i < dos_partition_count; i++) {
            free(dos_partition_cache[i]->name);
            free(dos_partition_cache[i]);
        }
        free(dos_partition_cache);
        dos_partition_cache = saved_cache;
        dos_partition_count = saved_count;
        dos_current_partition = saved_current;
    }
    fresh_dos_cache(const fresh_dos_cache &) = delete;
    fresh_dos_cache &operator=(const fresh_dos_cache &) = delete;
};
