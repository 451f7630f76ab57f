// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_FUZZ_FUZZ_CHECK_H_
#define ZIPLARK_FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>

// A broken invariant aborts, which libFuzzer reports as a crash with the input.
[[noreturn]] inline void FailCheck(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
  std::abort();
}

#define REQUIRE(condition) ((condition) ? void() : FailCheck(#condition, __FILE__, __LINE__))

#endif  // ZIPLARK_FUZZ_FUZZ_CHECK_H_
