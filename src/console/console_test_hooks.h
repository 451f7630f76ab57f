// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_CONSOLE_CONSOLE_TEST_HOOKS_H_
#define ZIPLARK_CONSOLE_CONSOLE_TEST_HOOKS_H_

struct Screen;

// For tests: a console on a model screen of the given size that is drawn
// nowhere, and the model behind the console.
void StartDetachedConsole(int columns, int rows);
const Screen& ConsoleScreen();

#endif  // ZIPLARK_CONSOLE_CONSOLE_TEST_HOOKS_H_
