// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_RUNTIME_END_RUN_H_
#define ZIPLARK_RUNTIME_END_RUN_H_

#include <cstdint>

#include "runtime/job_state.h"

// The termination slot; empty when the process starts.
extern ExitRoutine exitChain;

// The only way to end the run: runs the routine in exitChain, then the
// release routines, then ends the process with the low 8 bits of the code.
// Never returns.
[[noreturn]] void EndRun(std::int16_t exitCode);

// The exit code that EndRun was last given.
std::int16_t RunExitCode();

// Gives back, whatever ended the run, what a layer holds of the host: the
// terminal, a source's mode, the destination's lock. Each layer installs its
// own as it takes hold; EndRun calls them in the order installed, and one
// installed again keeps its place.
using ReleaseRoutine = void (*)();
void InstallReleaseRoutine(ReleaseRoutine routine);

// Runtime failures of the data model, each ending the run where it happens.
constexpr std::int16_t ValueOutOfRange = 201;
constexpr std::int16_t HeapExhausted = 203;
constexpr std::int16_t ArithmeticOverflow = 215;

// 16-bit arithmetic that ends the run with 215 on overflow.
std::int16_t Add16(std::int32_t a, std::int32_t b);
std::int16_t Subtract16(std::int32_t a, std::int32_t b);

// Ends the run with 201 when value lies outside low to high.
void CheckRange(std::int32_t value, std::int32_t low, std::int32_t high);

// The fixed 32,768-byte heap; a request it cannot meet ends the run with 203.
constexpr int HeapSize = 32768;
void* HeapAllocate(int bytes);

#endif  // ZIPLARK_RUNTIME_END_RUN_H_
