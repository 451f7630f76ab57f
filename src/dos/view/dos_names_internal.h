// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOS_VIEW_DOS_NAMES_INTERNAL_H_
#define ZIPLARK_DOS_VIEW_DOS_NAMES_INTERNAL_H_

#include <cstddef>

// What the pieces of the DOS view (dos_names.h) share among themselves.

constexpr std::size_t MaxBaseLength = 8;
constexpr std::size_t MaxExtensionLength = 3;

#endif  // ZIPLARK_DOS_VIEW_DOS_NAMES_INTERNAL_H_
