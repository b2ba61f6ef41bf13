// The DOS runtime's getopt.
#include "platform/dos_getopt.h"

#include <cstdio>
#include <cstring>

int dos_opterr = 1;
int dos_optind = 1;
int dos_optopt;

namespace {
// The group of letters being read: argv[group_arg] from group_pos on.  A
// caller that sets dos_optind itself starts afresh.
int group_arg = -1;
int group_pos = 0;
}

int dos_getopt(int argc, char *const argv[], const char *optstring)
{
    if (group_arg != dos_optind || group_pos == 0) {
        if (dos_optind >= argc || argv[dos_optind][0] != '-' || argv[dos_optind][1] == '\0')
            return -1;
        if (argv[dos_optind][1] == '-') {
            dos_optind++;
            return -1;
        }
        group_arg = dos_optind;
        group_pos = 1;
    }
    const char *arg = argv[group_arg];
    int c = static_cast<unsigned char>(arg[group_pos++]);
    if (arg[group_pos] == '\0') {
        group_pos = 0;
        dos_optind++;
    }
    if (c == ':' || !strchr(optstring, c)) {
        dos_optopt = c;
        if (dos_opterr)
            fprintf(stderr, "%s: illegal option -- %c\n", argv[0], c);
        return '?';
    }
    return c;
}
