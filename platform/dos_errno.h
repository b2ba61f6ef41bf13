// The DOS runtime library's error numbers, which reach users as printed
// numbers.  They are not the host's errno values.
#pragma once

constexpr int DOS_EFAULT = 11;
constexpr int DOS_EINVAL = 14;
constexpr int DOS_ENODEV = 21;
constexpr int DOS_ENOENT = 22;
constexpr int DOS_ENOMEM = 25;
constexpr int DOS_ENOTDIR = 28;
