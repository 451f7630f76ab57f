// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOSVIEW_DESCRIPTION_IDENTITY_H_
#define ZIPLARK_DOSVIEW_DESCRIPTION_IDENTITY_H_

#include <sys/stat.h>

#include <string>
#include <string_view>

// A run hands the identity of the FILE_ID.DIZ it wrote to the programs it
// starts, so that the archiver packs that file and no other one put under
// its name meanwhile: device, inode, size and modification time, as
// "device:inode:size:seconds:nanoseconds". A rename over it, or a rewrite
// of it, changes one of them; a new mode or link, which leave its bytes as
// they are, do not.
constexpr const char* DescriptionFileVariable = "ZIPLARK_DESCRIPTION_FILE";
constexpr std::string_view DescriptionFileName = "FILE_ID.DIZ";

std::string DescriptionIdentityValue(const struct stat& status);
bool HasDescriptionIdentity(const struct stat& status, std::string_view value);

// Whether a file opened under this DOS name may be packed: anything but
// FILE_ID.DIZ may, and FILE_ID.DIZ only when no run handed on an identity or
// the open file has it.
bool MayPackFile(std::string_view dosName, const struct stat& opened);

#endif  // ZIPLARK_DOSVIEW_DESCRIPTION_IDENTITY_H_
