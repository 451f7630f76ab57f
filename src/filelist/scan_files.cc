// SPDX-License-Identifier: MIT
#include <cstring>

#include "console/colors.h"
#include "console/console.h"
#include "console/setup_error.h"
#include "dos/dos.h"
#include "filelist/file_list.h"
#include "runtime/job_state.h"

namespace {

// Lists the current directory through one DOS search record: ListFiles makes the first search,
// then walks on with SearchNext and stores each name in job.fileNames from slot 1. ScanFiles wraps
// it, putting a failed first search in job.errorCode before the setup error screen.
constexpr std::uint8_t ArchiveMask = 0x20;

Text<12> FoundName(const SearchRecord& record) {
  // A name that fills the whole field has no zero byte after it, so the length is bounded by the
  // field size.
  return Text<12>(std::string_view(record.name, strnlen(record.name, sizeof record.name)));
}

}  // namespace

int ListFiles() {
  int i = 1;
  SearchRecord record{};
  int result = SearchFirst(ExtPattern().View(), ArchiveMask, record);
  // On this path job.count and job.total keep their old values.
  if (result != 0) return result;
  job.fileNames[1] = FoundName(record);
  // The bound is tested before the next search, so i never passes MaxFiles. A SearchNext error
  // just ends the listing, and the names found so far count as success.
  while (i < MaxFiles && result == 0) {
    result = SearchNext(record);
    if (result == 0) {
      ++i;
      job.fileNames[i] = FoundName(record);
    }
  }
  job.count = static_cast<std::int16_t>(i);
  job.total = static_cast<std::int16_t>(i);
  return 0;
}

void ScanFiles() {
  int result = ListFiles();
  if (result != 0) {
    job.errorCode = static_cast<std::int16_t>(result);
    ShowSetupError();
  }
  SetColor(Yellow);
  job.errorCode = 0;
}
