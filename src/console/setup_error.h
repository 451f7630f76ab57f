// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_CONSOLE_SETUP_ERROR_H_
#define ZIPLARK_CONSOLE_SETUP_ERROR_H_

// The usage and setup error screen for job.errorCode; ends the run with 1.
[[noreturn]] void ShowSetupError();

#endif  // ZIPLARK_CONSOLE_SETUP_ERROR_H_
