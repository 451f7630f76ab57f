// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_TESTS_SUPPORT_ZIP_BYTES_H_
#define ZIPLARK_TESTS_SUPPORT_ZIP_BYTES_H_

#include <cstdint>
#include <string>

// The bytes of ZIP fields for archives the tests write by hand, so that their
// headers can say what no writer would: the low bytes of value, first.
std::string Little(std::uint64_t value, int bytes);
void Put16(std::string& out, unsigned value);
void Put32(std::string& out, std::uint32_t value);
void Put64(std::string& out, std::uint64_t value);

#endif  // ZIPLARK_TESTS_SUPPORT_ZIP_BYTES_H_
