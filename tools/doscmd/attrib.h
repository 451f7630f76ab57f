// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOSCMD_ATTRIB_H_
#define ZIPLARK_DOSCMD_ATTRIB_H_

#include <string>
#include <vector>

// ATTRIB [+R|-R] [+A|-A] [filespec]: -R gives the owner write permission
// back, +R takes every write permission away, the archive bit is accepted and
// left alone (Linux keeps none). Without a change it lists the attributes.
enum class AttribChange { Keep, Set, Clear };

struct AttribRequest {
  AttribChange readOnly = AttribChange::Keep;
  bool hiddenOrSystem = false;  // +H, -H, +S or -S was asked for
  bool anyChange = false;
  std::string filespec;
};

enum class AttribParse { Done, TooManyParameters, MissingFilespec };

// The request of an argument list; badWord names the word at fault.
AttribParse ParseAttribArguments(const std::vector<std::string>& words, AttribRequest& request,
                                 std::string& badWord);

// 0 done, 1 anything else.
int RunAttrib(const std::vector<std::string>& arguments);

#endif  // ZIPLARK_DOSCMD_ATTRIB_H_
