// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_TESTS_SUPPORT_TEST_DATA_H_
#define ZIPLARK_TESTS_SUPPORT_TEST_DATA_H_

#include <cstddef>
#include <string>

// Lines of text that deflate well, the same for the same size.
std::string TextData(std::size_t size);
// Bytes that do not compress, the same for the same size.
std::string RandomData(std::size_t size);

#endif  // ZIPLARK_TESTS_SUPPORT_TEST_DATA_H_
