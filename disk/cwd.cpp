// The QVCWD volume (a drive, a partition, a directory) and the current
// directory it sets.
#include "disk/cwd.h"

#include <ext2fs/ext2_fs.h>

#include <cstdlib>
#include <cstring>

#include "disk/error_texts.h"
#include "disk/fs_detect.h"
#include "disk/partition_walk.h"
#include "platform/dos_stdlib.h"

// Until QVCWD says otherwise, the root directory.
uint32_t cwd_inode = EXT2_ROOT_INO;

namespace {

constexpr int CWD_BUF_SIZE = 80;
constexpr uint32_t FLOPPY_SECTORS = 2880;

// An empty field passes, since the loop finds nothing to refuse; a sign, a blank or a second colon
// does not.
bool all_digits(const char *field)
{
    for (const char *p = field; *p; p++)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

}  // namespace

int parse_cwd(int32_t *drive, uint32_t *start, uint32_t *length)
{
    const char *value = getenv("QVCWD");
    if (!value)
        return ERR_CWD_UNSET;
    char buf[CWD_BUF_SIZE];
    size_t len = strlen(value);
    // The terminator needs a place too, so 79 characters is the longest value taken. The copy is
    // there because the colons are overwritten below, which must not happen to the environment's
    // own string.
    if (len >= sizeof buf)
        return ERR_CWD_FORMAT;
    memcpy(buf, value, len + 1);

    char *colon = strchr(buf, ':');
    if (!colon)
        return ERR_CWD_FORMAT;
    *colon = '\0';
    char *part = colon + 1;
    char *inode = strchr(part, ':');
    if (inode)
        *inode++ = '\0';

    if (!all_digits(buf))
        return ERR_CWD_FORMAT;
    *drive = dos_atoi(buf);
    if (!all_digits(part))
        return ERR_CWD_FORMAT;
    // Partitions count from 1 and table slots from 0: "128:5" gives slot 4, the first logical
    // partition, and "128:0" gives -1, refused below for a hard disk.
    int slot = dos_atoi(part) - 1;
    if (inode) {
        if (!all_digits(inode))
            return ERR_CWD_FORMAT;
        cwd_inode = static_cast<uint32_t>(dos_atoi(inode));
    } else {
        cwd_inode = EXT2_ROOT_INO;
    }

    if (!(*drive & 0x80)) {
        // A floppy is always the whole medium.
        *start = 0;
        *length = FLOPPY_SECTORS;
        // Type 0 matches neither type shortcut, so the signatures on the medium decide.
        int c = classify_partition(*drive, 0, 0);
        // A negative class is a negated BIOS status; turning the sign back yields a code
        // fatal_error can look up.
        if (c < 0)
            return -c;
        return c == FS_EXT2 ? 0 : ERR_NO_EXT2;
    }

    if (slot < 0 || slot >= MAX_PARTITIONS)
        return ERR_NO_EXT2;
    partition_entry table[MAX_PARTITIONS];
    int status = read_partitions(*drive, table);
    if (status != 0)
        return status;
    const partition_entry &p = table[slot];
    if (p.extended)
        return ERR_NO_EXT2;
    // Logical slots carry type 0 and so are judged by signature alone.
    int c = classify_partition(*drive, p.type, static_cast<int>(p.start));
    if (c < 0)
        return -c;
    if (c != FS_EXT2)
        return ERR_NO_EXT2;
    *start = p.start;
    *length = p.length;
    return 0;
}
