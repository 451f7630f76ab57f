// SPDX-License-Identifier: MIT
#include "fault/rival_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "support/run_binary.h"

// Sets a second ziplark against the trial's own destination, lets it run in the background and
// judges what it left. PrepareRival copies the shared paths into rival.trial and makes the
// sources, StartRival forks a shell that runs ziplark there, and CheckRival reads the files that
// shell wrote. The exit file links the last two: the shell writes it after ziplark ends, so
// CheckRival must wait until then.
void PrepareRival(Trial& trial, RivalRun& rival) {
  Trial& other = rival.trial;
  other.random = Random{trial.random.Below(1u << 30)};
  other.root = trial.root;
  other.cwd = trial.root + "/src2";
  other.control = trial.control;
  other.elsewhere = trial.elsewhere;
  other.destination = trial.destination;
  // From a sibling of the trial's directory its arguments name the same place.
  other.destArgument = trial.destArgument.empty() ? "..\\src" : trial.destArgument;
  other.ext = "voc";
  mkdir(other.cwd.c_str(), 0755);
  for (const Source& source : trial.listed) {
    // "GAME.mod" gives "GAME.voc": the same base name leads to the same archive.
    const std::string base = source.hostName.substr(0, source.hostName.rfind('.'));
    WriteHostFile(other.cwd + "/" + base + ".voc", RandomContent(other.random));
  }
  ListSources(other);
  rival.exitFile = trial.control + "/rival.exit";
  rival.outputFile = trial.control + "/rival.out";
}

void StartRival(const RivalRun& rival) {
  const Trial& other = rival.trial;
  // The caller goes on at once; from here on only the child runs, and it must end in execl or
  // _exit.
  if (fork() != 0) return;
  // In a session of its own, the rival gets neither signals sent to the other run's process group
  // nor its terminal's hangup.
  setsid();
  for (const auto& [name, value] : RunEnvironment(other)) setenv(name.c_str(), value.c_str(), 1);
  if (chdir(other.cwd.c_str()) != 0) _exit(127);
  const std::string script = "\"" ZIPLARK_BINARY "\" voc '" + other.destArgument +
                             "' </dev/null >'" + rival.outputFile + "' 2>&1; echo $? >'" +
                             rival.exitFile + "'";
  execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
  _exit(127);
}

void CheckRival(const RivalRun& rival, Tally& tally) {
  const Trial& other = rival.trial;
  const std::string exit = FileExists(rival.exitFile) ? ReadFile(rival.exitFile) : "none\n";
  // echo ends the number with a newline, so success reads "0\n".
  if (exit != "0\n")
    tally.Violate("the rival run ended with exit " + exit + ReadFile(rival.outputFile));
  for (const Source& source : other.listed) {
    if (FileExists(other.cwd + "/" + source.hostName)) continue;
    if (!ArchiveHolds(source.archivePath, source.dosName, source.bytes))
      tally.Lose("the rival's " + source.dosName + " deleted, but " + source.archivePath +
                 " lacks it");
  }
  for (const auto& entry : TakeSnapshot(other.cwd)) {
    const std::string& name = entry.first;
    if (other.listed.end() ==
        std::find_if(other.listed.begin(), other.listed.end(),
                     [&name](const Source& source) { return source.hostName == name; }))
      tally.Violate("left behind by the rival: " + other.cwd + "/" + name);
  }
}
