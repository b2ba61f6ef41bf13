// The DOS runtime's getopt: options only before the first operand, and the
// arguments are never reordered.  Parsing stops at the first argument that
// does not begin with '-' (a lone "-" is an operand) or at an argument that
// begins with "--", which is consumed.  Letters may be grouped behind one
// '-'; a letter outside optstring comes back as '?', with a message on
// standard error only while dos_opterr is non-zero.
#pragma once

extern int dos_opterr;
extern int dos_optind;
extern int dos_optopt;

int dos_getopt(int argc, char *const argv[], const char *optstring);
