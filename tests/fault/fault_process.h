// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_TESTS_FAULT_FAULT_PROCESS_H_
#define ZIPLARK_TESTS_FAULT_FAULT_PROCESS_H_

#include <string>
#include <utility>
#include <vector>

// The exit status and standard output of a helper program (unzip, zip, mount).
struct CommandResult {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string output;
};
// Runs argv[0] (searched in PATH) with standard error discarded.
CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& directory = "");

enum class FaultKind { None, KillZiplark, KillInterpreter, Signal };

// How a signal reaches the run: to ziplark alone, to its process group (as a
// terminal sends Ctrl-C), typed as a key on its terminal, or by the terminal
// hanging up.
enum class Delivery { Process, Group, TypedKey, Hangup };

struct FaultPlan {
  FaultKind kind = FaultKind::None;
  int signal = 0;
  Delivery delivery = Delivery::Process;
  // The listed sources in the order ziplark takes them: the fault comes
  // delayMicros after the afterDeleted-th of them is gone (0: after the start).
  std::vector<std::string> watched;
  int afterDeleted = 0;
  long delayMicros = 0;
  // KillInterpreter: the childNumber-th child ziplark starts is killed
  // delayMicros after it is first seen (or, when it has ended by then, the
  // next one, after half the time).
  int childNumber = 0;
  // Signal: when above 0, it comes again every resendMicros until ziplark
  // has ended (to it alone for Process, else to its group), as the second
  // hangup of a window close or a Ctrl-C pressed twice does.
  long resendMicros = 0;
};

// What held at the moment the fault came; for a signal, ziplark is stopped
// for that moment, so the picture is exact.
struct FaultRecord {
  bool delivered = false;
  int deletedAtFault = 0;     // watched sources gone then
  bool caught = false;        // ziplark had a handler for the signal
  bool ignored = false;       // ziplark ignored it (a child's Ctrl-C)
  bool childRunning = false;  // an interpreter child was alive
  int victim = 0;             // the child killed
};

struct Launch {
  std::vector<std::string> arguments;
  std::string directory;
  std::vector<std::pair<std::string, std::string>> environment;  // set on top of ours
  bool terminal = false;  // a pseudo-terminal as controlling terminal
  double timeLimitSeconds = 120;
};

struct Outcome {
  int exitCode = -1;
  int signal = 0;  // the signal that ended ziplark, if any
  bool timedOut = false;
  std::string output;  // standard output: the screen text when there is no terminal
  std::string errors;
  std::string terminalOutput;
  bool modeChecked = false;
  bool modeRestored = true;
  double seconds = 0;
  FaultRecord fault;
};

// Runs the real ziplark with the fault, and waits for it and for every
// program it started (the caller must be a child subreaper).
Outcome LaunchZiplark(const Launch& launch, const FaultPlan& plan);

#endif  // ZIPLARK_TESTS_FAULT_FAULT_PROCESS_H_
