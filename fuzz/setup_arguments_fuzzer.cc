// SPDX-License-Identifier: MIT
// The command tail split into arguments, and what setup makes of them: ext,
// dest and the destination the job header shows.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "runtime/job_state.h"
#include "setup/command_line.h"
#include "setup/setup_job.h"

namespace {

// The arguments as an independent reading of the rule: runs of bytes above 20h.
std::vector<std::string> ExpectedArguments(std::string_view tail) {
  std::vector<std::string> arguments;
  std::string current;
  for (char c : tail) {
    if (static_cast<unsigned char>(c) > 0x20) {
      current.push_back(c);
    } else if (!current.empty()) {
      arguments.push_back(current);
      current.clear();
    }
  }
  if (!current.empty()) arguments.push_back(current);
  return arguments;
}

std::string UpperAscii(std::string_view text, std::size_t maxLength) {
  std::string upper(text.substr(0, maxLength));
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  }
  return upper;
}

void CheckSplitting(const std::vector<std::string>& expected) {
  const int count = ArgumentCount();
  REQUIRE(count == static_cast<int>(expected.size()));
  // Each argument costs a walk over the tail: the first few and the last.
  for (int n = 1; n <= count; n = n == 8 && count > 10 ? count - 1 : n + 1) {
    REQUIRE(Argument(n).View() == std::string_view(expected[n - 1]).substr(0, 255));
  }
  REQUIRE(Argument(count + 1).Empty());
  REQUIRE(Argument(0).Empty());
  REQUIRE(Argument(-1).Empty());
}

void CheckSetup(const std::vector<std::string>& expected) {
  const int count = static_cast<int>(expected.size());
  job.ext.Clear();
  job.dest.Clear();
  job.work.Clear();
  TakeArguments(count);

  REQUIRE(job.ext.View() == UpperAscii(expected[0], 3));
  REQUIRE(!job.ext.Empty());

  std::string dest;
  if (count == 2) {
    dest = UpperAscii(std::string_view(expected[1]).substr(0, 255), 80);
    if (dest.size() < 80 && dest.back() != '\\') dest.push_back('\\');
  }
  REQUIRE(job.dest.View() == dest);
  REQUIRE(job.work.View() == (dest.empty() ? std::string("Current") : dest));

  const Text<80> shownText = ShownDestination(job.work);
  const std::string_view shown = shownText.View();
  if (dest == "\\") {
    REQUIRE(shown == "Root");
  } else if (!dest.empty() && dest.back() == '\\') {
    REQUIRE(shown == std::string_view(dest).substr(0, dest.size() - 1));
  } else {
    REQUIRE(shown == job.work.View());
  }
  REQUIRE(!shown.empty());

  // The tails carry every destination of up to 67 characters without < > |.
  REQUIRE(TailsCarryDestination() ==
          (dest.size() <= 67 && dest.find_first_of("<>|") == std::string::npos));

  // Upper-casing touches the letters a to z alone and keeps the length.
  job.work = Argument(1);
  UpperCaseWork();
  REQUIRE(job.work.View() == UpperAscii(std::string_view(expected[0]).substr(0, 255), 255));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view tail(reinterpret_cast<const char*>(data), size);
  SetCommandTailText(tail);
  const std::vector<std::string> expected = ExpectedArguments(tail);
  CheckSplitting(expected);
  if (!expected.empty()) CheckSetup(expected);
  return 0;
}
