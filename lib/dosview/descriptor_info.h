// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOSVIEW_DESCRIPTOR_INFO_H_
#define ZIPLARK_DOSVIEW_DESCRIPTOR_INFO_H_

#include <string>

// What the kernel tells of one of this process's own descriptors
// (/proc/self/fdinfo): what the descriptor is, the locks its open file
// description holds. False when it cannot be read.
bool ReadDescriptorInfo(int descriptor, std::string& text);

// Descriptors that a run hands on to the programs it starts stand above the
// ten a shell can name in a redirection, so that an interpreter in between
// that closes the ones it does not know (3<&- up to 9<&-) keeps them. The
// descriptor moved there, inherited whether it was before or not, or the
// one given when it cannot be moved.
int AboveShellDescriptors(int descriptor);

#endif  // ZIPLARK_DOSVIEW_DESCRIPTOR_INFO_H_
