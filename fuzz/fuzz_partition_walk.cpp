// Fuzz target: the partition walk over a fuzzed disk, then the detection of
// every slot it lists.  Input: sectors per track, heads - 1, then the disk
// from sector 0.
#include <cstring>

#include "disk/error_texts.h"
#include "disk/fs_detect.h"
#include "disk/partition_walk.h"
#include "fuzz/fuzz_support.h"

namespace {

// The MBR and at most twelve EBRs, each read once, and one geometry request.
constexpr size_t WALK_MAX_CALLS = 14;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quiet_streams();
    if (size < 2)
        return 0;
    fuzz_disk d(data + 2, size - 2);
    d.disk.sectors = data[0] & 0x3F;
    d.disk.heads = data[1] + 1;

    partition_entry table[MAX_PARTITIONS];
    memset(table, 0xA5, sizeof table);
    int status = read_partitions(0x80, table);
    FUZZ_CHECK(d.disk.calls.size() <= WALK_MAX_CALLS);
    if (status != 0) {
        FUZZ_CHECK(status == ERR_PARTITIONS || (status > 0 && status <= 0xFF));
        return 0;
    }
    for (const partition_entry &p : table) {
        FUZZ_CHECK(p.extended == 0 || p.extended == 1);
        if (p.start == 0 || p.extended)
            continue;
        d.refill();
        int c = classify_partition(0x80, p.type, static_cast<int>(p.start));
        FUZZ_CHECK(d.disk.calls.size() <= 3);
        FUZZ_CHECK(c >= -0xFF && c <= FS_SWAP);
        if (c < 0)
            break;  // qvtab ends here
    }
    return 0;
}
