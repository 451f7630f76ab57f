// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_TESTS_SUPPORT_STORED_NAMES_H_
#define ZIPLARK_TESTS_SUPPORT_STORED_NAMES_H_

#include <string>
#include <vector>

// An archive as a reader that skips extra fields sees it (Python's zipfile):
// the names its headers store, sorted, and an entry's content by that name.
// unzip and zipinfo show a Unicode Path field's name instead.
std::vector<std::string> StoredNames(const std::string& archive);
std::string StoredContent(const std::string& archive, const std::string& name);

#endif  // ZIPLARK_TESTS_SUPPORT_STORED_NAMES_H_
