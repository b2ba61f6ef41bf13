// DOS text and binary streams.  In text mode every LF written becomes
// CR LF and nothing else changes; binary mode writes bytes as they are.
// Standard output and standard error start in text mode.
#pragma once

#include <cstdio>

constexpr int DOS_O_BINARY = 4;
constexpr int DOS_O_TEXT = 8;

// Switches handle (0, 1 or 2) to DOS_O_TEXT or DOS_O_BINARY; returns the
// previous mode, or -1 for a handle or mode it does not know.
int dos_setmode(int handle, int mode);

// Opens a DOS file for writing: "w" followed by 't' (text, also the
// default) or 'b' (binary).  Creates the file, or truncates it.  Returns
// null when the file cannot be opened, the mode is not a write mode or
// there is no memory for the stream; the file is then left as it was.
FILE *dos_fopen(const char *name, const char *mode);

// A stream in the given mode over an open host descriptor, which the
// stream then owns; null when there is no memory for it.  The runtime's
// start-up and the tests use it.
FILE *dos_fdopen(int fd, int mode);
