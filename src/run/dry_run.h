// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_RUN_DRY_RUN_H_
#define ZIPLARK_RUN_DRY_RUN_H_

// ziplark --dry-run ext [dest]: the setup, scan and DOS view of a run, then
// one line a source on standard output, from the source's host and DOS
// names to what the run would do with it or refuse; no screen, and nothing
// created, changed or removed. 0, or 1 without an extension.
int DryRun();

#endif  // ZIPLARK_RUN_DRY_RUN_H_
