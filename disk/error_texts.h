// The error reporter: a message for an error code, and the end of the program.
#pragma once

#include <cstdint>

// The system's own error codes.
constexpr int32_t ERR_CWD_UNSET = 2001;
constexpr int32_t ERR_CWD_FORMAT = 2002;
constexpr int32_t ERR_NO_EXT2 = 2003;
constexpr int32_t ERR_PARTITIONS = 2004;
constexpr int32_t ERR_NO_MEMORY = 2005;

// BIOS statuses with a meaning of their own.
constexpr int BIOS_DISK_CHANGED = 6;
constexpr int BIOS_TIMEOUT = 0x80;
constexpr int BIOS_NOT_READY = 0xAA;

struct error_text {
    int32_t code;
    const char *text;
};

extern const error_text error_texts[10];

// Writes "context: message" for code on standard error and exits with status 1.
[[noreturn]] void fatal_error(const char *context, int32_t code);
