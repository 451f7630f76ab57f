// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_RUN_EXIT_HANDLER_H_
#define ZIPLARK_RUN_EXIT_HANDLER_H_

// The termination routine that the run sequence puts in exitChain.
void ExitHandler();

#endif  // ZIPLARK_RUN_EXIT_HANDLER_H_
