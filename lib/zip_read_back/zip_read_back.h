// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_ZIP_READ_BACK_ZIP_READ_BACK_H_
#define ZIPLARK_ZIP_READ_BACK_ZIP_READ_BACK_H_

#include <zip.h>

// True when every entry of the archive but the one at skipped (none by default)
// reads to its end; libzip checks each entry's CRC-32 as its data ends.
bool EntriesReadBack(zip_t* archive, zip_int64_t skipped = -1);

#endif  // ZIPLARK_ZIP_READ_BACK_ZIP_READ_BACK_H_
