// Fuzz target: parse_cwd with a fuzzed QVCWD over a fuzzed disk.  Input:
// flags (bit 0: QVCWD not set), sectors per track, heads - 1, the value up
// to a NUL (at most 100 bytes), then the disk from sector 0.
#include <ext2fs/ext2_fs.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "disk/error_texts.h"
#include "disk/cwd.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr size_t HEADER = 3;
constexpr size_t VALUE_MAX_LEN = 100;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quiet_streams();
    if (size < HEADER)
        return 0;
    const uint8_t *p = data + HEADER;
    size_t rest = size - HEADER;
    std::string value = fuzz_take_text(p, rest, VALUE_MAX_LEN);

    fuzz_disk d(p, rest);
    d.disk.sectors = data[1] & 0x3F;
    d.disk.heads = data[2] + 1;
    // setenv keeps every value it was ever given: one buffer, rewritten in
    // place, keeps the fuzzer's memory bounded.
    static char qvcwd[sizeof "QVCWD=" + VALUE_MAX_LEN] = "QVCWD=";
    unsetenv("QVCWD");
    if (!(data[0] & 1)) {
        memcpy(qvcwd + 6, value.c_str(), value.size() + 1);
        putenv(qvcwd);
    }

    // Twice, with other values in start and length each time: a success
    // stores both, whatever they held.
    int r = 0;
    uint32_t found[2][2];
    for (uint32_t unset : {0xDEADBEEFu, 0x12345678u}) {
        d.refill();
        cwd_inode = EXT2_ROOT_INO;
        int32_t drive = -1;
        uint32_t start = unset, length = unset;
        r = parse_cwd(&drive, &start, &length);
        FUZZ_CHECK(r >= 0);
        FUZZ_CHECK(r == 0 || (r >= ERR_CWD_UNSET && r <= ERR_PARTITIONS) || r <= 0xFF);
        // The walk, then one probe of three reads, and one geometry request.
        FUZZ_CHECK(d.disk.calls.size() <= 14 + 3);
        if (r != 0)
            break;
        found[unset == 0x12345678u][0] = start;
        found[unset == 0x12345678u][1] = length;
    }
    if (r == 0)
        FUZZ_CHECK(found[0][0] == found[1][0] && found[0][1] == found[1][1]);
    cwd_inode = EXT2_ROOT_INO;
    return 0;
}
