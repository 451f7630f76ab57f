// SPDX-License-Identifier: MIT
#include "fault/race_groups.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/run_binary.h"

namespace {

// Each version differs from every other in its bytes, and most in its size.
std::string Version(const std::string& original, long number) {
  return original.substr(0, original.size() / (1 + number % 3)) + "version " +
         std::to_string(number);
}

// Ends on its own, after about as long as the run takes: the harness waits
// for every program the trial started. A save puts the new version in the
// old one's place in one step, as a rename over it does, and then removes
// the old one; when the name is gone, another program took the version
// saved last, and the writer ends: that version must be in the archive.
void StartWriter(const std::string& path, const std::string& original, long saves, long pauseMicros,
                 const std::string& lastFile) {
  if (fork() != 0) return;
  const std::string saving = path.substr(0, path.rfind('/') + 1) + ".saving";
  for (long number = 1; number <= saves; ++number) {
    if (!WriteHostFile(saving, Version(original, number))) _exit(1);
    if (renameat2(AT_FDCWD, saving.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0) {
      unlink(saving.c_str());
      _exit(0);
    }
    unlink(saving.c_str());
    WriteHostFile(lastFile, std::to_string(number));
    usleep(static_cast<useconds_t>(pauseMicros));
  }
  _exit(0);
}

}  // namespace

void WriterSavingByRename(Trial& trial, const TrialSettings& settings, Tally& tally) {
  Random& random = trial.random;
  AddOrdinarySources(trial, static_cast<int>(random.Between(1, 6)));
  ListSources(trial);
  RecordBefore(trial);
  const Source& victim = trial.listed[random.Below(trial.listed.size())];
  // Saves from every 0.5 ms, which leaves no proof standing, to every 20 ms,
  // which leaves some; now and then ending before the run does.
  const long pause = static_cast<long>(random.Between(500, 20000));
  const long span =
      settings.startupMicros + settings.perFileMicros * static_cast<long>(trial.listed.size());
  const long saves =
      1 + static_cast<long>(random.Below(static_cast<std::uint64_t>(3 * span / pause + 1)));
  const std::string lastFile = trial.control + "/last-version";
  StartWriter(trial.cwd + "/" + victim.hostName, victim.bytes, saves, pause, lastFile);
  Outcome outcome = LaunchZiplark(LaunchFor(trial), FaultPlan{});
  // The writer's last version must be in place, or in the archive.
  if (FileExists(lastFile))
    trial.changed[victim.hostName] = Version(victim.bytes, std::stol(ReadFile(lastFile)));
  CheckAfterRun(trial, outcome, Allowance{}, tally);
  if (outcome.exitCode != 0 && outcome.exitCode != 1) {
    tally.Violate("a run beside a writer ended with exit " + std::to_string(outcome.exitCode) +
                  "\n" + outcome.output);
  }
}

void SignalsOnReadOnlySources(Trial& trial, const TrialSettings&, Tally& tally) {
  Random& random = trial.random;
  AddOrdinarySources(trial, static_cast<int>(random.Between(1, 6)));
  ListSources(trial);
  for (const Source& source : trial.listed) {
    if (!random.Chance(20)) chmod((trial.cwd + "/" + source.hostName).c_str(), 0444);
  }
  RecordBefore(trial);
  static const std::vector<std::string> Signals = {"INT", "TERM", "HUP", "QUIT"};
  const std::string signal = random.Pick(Signals);
  // Children come two a file, ATTRIB and then PKZIP.
  const long child = random.Between(1, 2 * static_cast<std::int64_t>(trial.listed.size()));
  const std::string wrapper = trial.control + "/comspec";
  const std::string counter = trial.control + "/children";
  WriteHostFile(wrapper,
                "#!/bin/sh\n"
                "n=$(cat '" +
                    counter + "' 2>/dev/null || echo 0); n=$((n + 1)); echo $n > '" + counter +
                    "'\n"
                    "if [ $n -eq " +
                    std::to_string(child) + " ]; then kill -" + signal +
                    " $PPID; fi\n"
                    "exec \"" DOSCMD_BINARY "\" \"$@\"\n");
  chmod(wrapper.c_str(), 0755);
  Launch launch = LaunchFor(trial);
  launch.environment.push_back({"COMSPEC", wrapper});
  Outcome outcome = LaunchZiplark(launch, FaultPlan{});
  CheckAfterRun(trial, outcome, Allowance{}, tally);
  const std::string when = "SIG" + signal + " during child " + std::to_string(child);
  if (outcome.exitCode != 255) tally.Violate(when + ": exit " + std::to_string(outcome.exitCode));
  for (const Source& source : trial.listed) {
    const std::string path = trial.cwd + "/" + source.hostName;
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) continue;
    const unsigned before = trial.cwdBefore.at(source.hostName).mode;
    if ((status.st_mode & 07777) != before) {
      tally.Violate(when + ": " + source.hostName + " has mode " +
                    std::to_string(status.st_mode & 07777) + ", not " + std::to_string(before));
    }
  }
}
