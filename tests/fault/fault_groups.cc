// SPDX-License-Identifier: MIT
#include "fault/fault_groups.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "fault/race_groups.h"
#include "fault/rival_run.h"
#include "support/mount.h"
#include "support/run_binary.h"

namespace {

// Rounds up, so a file system of this size never has fewer bytes than asked for: 1024 bytes give
// "1k" and 1025 give "2k".
std::string Kilobytes(std::size_t bytes) {
  return std::to_string((bytes + 1023) / 1024) + "k";
}

std::size_t TotalBytes(const Trial& trial) {
  std::size_t total = 0;
  for (const Source& source : trial.listed) total += source.bytes.size();
  return total;
}

// The paths a fault plan watches to count deletions, in the order of trial.listed. ListSources
// must have run before.
std::vector<std::string> WatchedPaths(const Trial& trial) {
  std::vector<std::string> paths;
  for (const Source& source : trial.listed) paths.push_back(trial.cwd + "/" + source.hostName);
  return paths;
}

int DeletedCount(const Trial& trial) {
  std::vector<bool> deleted = DeletedSources(trial);
  return static_cast<int>(std::count(deleted.begin(), deleted.end(), true));
}

// Rolls 0 to 7 give mod, 8 gives wav and 9 gives dat. A dat run counts as one without a
// description, which changes the exit code expected where FILE_ID.DIZ cannot be written.
void ChooseExtension(Trial& trial) {
  int roll = static_cast<int>(trial.random.Below(10));
  trial.ext = roll < 8 ? "mod" : roll == 8 ? "wav" : "dat";
  trial.described = trial.ext != "dat";
}

// In about a third of the trials the archives go beside the sources, and trial.destination must
// then follow. Otherwise it keeps the value it had, and the argument is one of several spellings
// of that directory in slashes and case. The plain spelling stands twice in the list, so it comes
// up more often.
void ChooseDestination(Trial& trial) {
  static const std::vector<std::string> Arguments = {"..\\arc", "../arc", "..\\ARC\\", "..\\arc"};
  if (trial.random.Chance(35)) {
    trial.destArgument = "";
    trial.destination = trial.cwd;
  } else {
    trial.destArgument = trial.random.Pick(Arguments);
  }
}

// Ordinary sources, some with an old valid archive, ready to run.
void PrepareOrdinary(Trial& trial, int count) {
  AddOrdinarySources(trial, count);
  ListSources(trial);
  // An older copy of a source would stop the run, which these trials expect to finish.
  for (const Source& source : trial.listed) {
    if (trial.random.Chance(15)) AddOldArchive(trial, source, OldKind::Valid, false);
  }
  // Recorded last, so that the old archives just added belong to the state the checks compare
  // with.
  RecordBefore(trial);
}

// Picks a moment as a number of deletions to wait for and a delay after that. With four sources
// the number is 0 to 3. With none deleted yet the delay may also span the program's start: at 5000
// microseconds for startup and 2000 per file it lies below 7000, and below 2000 after a deletion.
// At least one source must be listed.
FaultPlan PlanAtRandomInstant(Trial& trial, const TrialSettings& settings, FaultKind kind) {
  FaultPlan plan;
  plan.kind = kind;
  plan.watched = WatchedPaths(trial);
  Random& random = trial.random;
  plan.afterDeleted = static_cast<int>(random.Below(plan.watched.size()));
  long span = plan.afterDeleted == 0 ? settings.startupMicros + settings.perFileMicros
                                     : settings.perFileMicros;
  // Now and then the very first moments, where FILE_ID.DIZ is written.
  if (plan.afterDeleted == 0 && random.Chance(30)) span = settings.startupMicros;
  plan.delayMicros = static_cast<long>(random.Below(static_cast<std::uint64_t>(span)));
  return plan;
}

// The run after a fault, with nothing in its way: it must finish the job
// and clean up whatever the fault left. Where a fault came between case
// twins, the rerun lists the one left under the name the other had, and
// PKZIP must stop (19) rather than put it in place of the other's entry.
void RunAgain(Trial& trial, const Leftovers& leftovers, Tally& tally, bool namesMayMove = false) {
  // With every source gone already, the run finds none: the setup error.
  trial.deletedBefore = DeletedCount(trial);
  // With five sources listed and five gone, exit 1 is right. With four gone the run has one file
  // to do and must end with 0.
  const int expected = trial.deletedBefore == static_cast<int>(trial.listed.size()) ? 1 : 0;
  Outcome again = LaunchZiplark(LaunchFor(trial), FaultPlan{});
  // Both the exit code and the reported error must match, so another failure is not mistaken for
  // the refusal of a twin.
  const bool refusedTwin = namesMayMove && again.exitCode == 1 && ReportedError(again) == 19;
  if (again.exitCode != expected && !refusedTwin) {
    tally.Violate("the run after the fault ended with exit " + std::to_string(again.exitCode) +
                  "\n" + again.output);
  }
  // A kill between a replacing archive's link and its rename leaves its
  // temporary; no run can prove it its own, so it stays, a whole archive.
  Allowance allowance;
  allowance.namesMayMove = namesMayMove;
  // A temporary or a source under its hidden name is excused only if the first run left one. If it
  // left none, the rerun may not leave one either.
  allowance.temporariesMayStay = !leftovers.temporaries.empty();
  allowance.asidesMayStay = !leftovers.asides.empty();
  CheckAfterRun(trial, again, allowance, tally);
  for (const std::string& aside : leftovers.asides) {
    tally.notes.push_back("a killed run's proven source stays under its hidden name: " + aside);
  }
  for (const std::string& temporary : leftovers.temporaries) {
    // Leaving the file is excused, a damaged one is not: it must still pass as an archive.
    if (!ArchiveAccepted(temporary)) tally.Violate("a broken temporary stayed: " + temporary);
    tally.notes.push_back("a killed interpreter's temporary stays: " + temporary);
  }
}

// Kills the program itself at a random instant, checks what is left, and lets a second run finish
// the work. The choices come before PrepareOrdinary, because the old archives it adds and the
// state it records depend on the destination.
void KillZiplark(Trial& trial, const TrialSettings& settings, Tally& tally) {
  ChooseExtension(trial);
  ChooseDestination(trial);
  PrepareOrdinary(trial, static_cast<int>(trial.random.Between(1, 10)));
  Outcome outcome =
      LaunchZiplark(LaunchFor(trial), PlanAtRandomInstant(trial, settings, FaultKind::KillZiplark));
  tally.faultsDelivered += outcome.fault.delivered;
  Allowance allowance;
  // The kill may come too late to hit anything. Such a run gets no allowance and is judged as an
  // undisturbed one.
  allowance.ziplarkKilled = outcome.fault.delivered;
  Leftovers leftovers = CheckAfterRun(trial, outcome, allowance, tally);
  RunAgain(trial, leftovers, tally);
}

// The run with the interpreter killed as planned, then the run after it.
void RunKillingTheInterpreter(Trial& trial, const FaultPlan& plan, Tally& tally) {
  Outcome outcome = LaunchZiplark(LaunchFor(trial), plan);
  tally.faultsDelivered += outcome.fault.delivered;
  Allowance allowance;
  allowance.temporariesMayStay = true;
  // This allowance, too, depends on whether the kill really landed, while a temporary is excused
  // in either case.
  allowance.interpreterKilled = outcome.fault.delivered;
  Leftovers leftovers = CheckAfterRun(trial, outcome, allowance, tally);
  RunAgain(trial, leftovers, tally);
}

void KillInterpreter(Trial& trial, const TrialSettings& settings, Tally& tally) {
  ChooseExtension(trial);
  ChooseDestination(trial);
  PrepareOrdinary(trial, static_cast<int>(trial.random.Between(1, 10)));
  FaultPlan plan;
  plan.kind = FaultKind::KillInterpreter;
  plan.watched = WatchedPaths(trial);
  // Each file takes two children, so three files give a number from 1 to 6, and the kill may hit
  // the child before PKZIP as well as PKZIP itself.
  plan.childNumber =
      static_cast<int>(trial.random.Between(1, 2 * static_cast<std::int64_t>(trial.listed.size())));
  // Half of the kills fall within the child's first 3 milliseconds. The others spread over the
  // time measured for a whole file.
  long span = trial.random.Chance(50) ? 3000 : settings.perFileMicros;
  plan.delayMicros = static_cast<long>(trial.random.Below(static_cast<std::uint64_t>(span)));
  RunKillingTheInterpreter(trial, plan, tally);
}

// Every source goes into an archive that stands already, with entries of
// other files, and the interpreter is killed at a random instant of one of
// its PKZIP runs: every old entry survives, and the rerun finishes.
void KillInUpdate(Trial& trial, const TrialSettings& settings, Tally& tally) {
  ChooseExtension(trial);
  ChooseDestination(trial);
  AddOrdinarySources(trial, static_cast<int>(trial.random.Between(1, 6)));
  ListSources(trial);
  // The last argument keeps out an older copy of the source, as in PrepareOrdinary, since that
  // would stop the run before the kill could come.
  for (const Source& source : trial.listed) AddOldArchive(trial, source, OldKind::Valid, false);
  RecordBefore(trial);
  FaultPlan plan;
  plan.kind = FaultKind::KillInterpreter;
  plan.watched = WatchedPaths(trial);
  // Each file's second child is its PKZIP run.
  plan.childNumber =
      2 * static_cast<int>(trial.random.Between(1, static_cast<std::int64_t>(trial.listed.size())));
  plan.delayMicros =
      static_cast<long>(trial.random.Below(static_cast<std::uint64_t>(settings.perFileMicros)));
  RunKillingTheInterpreter(trial, plan, tally);
}

// Two runs at once on one destination, into the same archives: each run's
// update, proof and delete come in turn, so neither loses a file.
void ConcurrentRuns(Trial& trial, const TrialSettings&, Tally& tally) {
  ChooseExtension(trial);
  ChooseDestination(trial);
  PrepareOrdinary(trial, static_cast<int>(trial.random.Between(2, 10)));
  RivalRun rival;
  PrepareRival(trial, rival);
  // LaunchZiplark comes back with a finished outcome, so the rival has to be started before it for
  // the two to overlap.
  StartRival(rival);
  Outcome outcome = LaunchZiplark(LaunchFor(trial), FaultPlan{});
  if (outcome.exitCode != 0)
    tally.Violate("a run beside another ended with exit " + std::to_string(outcome.exitCode) +
                  "\n" + outcome.output);
  // Nothing is killed here, so an empty allowance applies: sharing the destination excuses no
  // leftovers.
  CheckAfterRun(trial, outcome, Allowance{}, tally);
  CheckRival(rival, tally);
}

// A run killed while it holds an archive's lock, with another run waiting
// for it: the waiting run goes on once the killed one's interpreter has
// ended, and neither loses a file.
void KillInCriticalSection(Trial& trial, const TrialSettings& settings, Tally& tally) {
  ChooseExtension(trial);
  ChooseDestination(trial);
  PrepareOrdinary(trial, static_cast<int>(trial.random.Between(1, 8)));
  RivalRun rival;
  PrepareRival(trial, rival);
  FaultPlan plan;
  Allowance allowance;
  // Half of the trials kill the program that holds the lock and half kill its interpreter. The two
  // leave different things behind, so plan and allowance are filled in together.
  if (trial.random.Chance(50)) {
    plan = PlanAtRandomInstant(trial, settings, FaultKind::KillZiplark);
  } else {
    // Every second child is a PKZIP run, the first half of the section.
    plan.kind = FaultKind::KillInterpreter;
    plan.watched = WatchedPaths(trial);
    plan.childNumber = 2 * static_cast<int>(trial.random.Between(
                               1, static_cast<std::int64_t>(trial.listed.size())));
    plan.delayMicros =
        static_cast<long>(trial.random.Below(static_cast<std::uint64_t>(settings.perFileMicros)));
    allowance.temporariesMayStay = true;
  }
  StartRival(rival);
  Outcome outcome = LaunchZiplark(LaunchFor(trial), plan);
  tally.faultsDelivered += outcome.fault.delivered;
  // One plan variable serves both kinds of fault, so the kind is tested along with the delivery to
  // excuse the process that was really hit.
  allowance.ziplarkKilled = plan.kind == FaultKind::KillZiplark && outcome.fault.delivered;
  allowance.interpreterKilled = plan.kind == FaultKind::KillInterpreter && outcome.fault.delivered;
  Leftovers leftovers = CheckAfterRun(trial, outcome, allowance, tally);
  // The rival is dealt with before the rerun, which is meant to run with nothing in its way.
  CheckRival(rival, tally);
  RunAgain(trial, leftovers, tally);
}

// True when nothing of the archive at path differs from before the run.
bool Untouched(const Trial& trial, const std::string& path) {
  // When the archives go beside the sources, the state before the run is in the snapshot of the
  // current directory. Both snapshots are keyed by the bare file name.
  const Snapshot& before =
      trial.destination == trial.cwd ? trial.cwdBefore : trial.destinationBefore;
  auto found = before.find(path.substr(path.rfind('/') + 1));
  struct stat status;
  // A name that was free before must still be free. lstat is used because stat would report a
  // dangling link as absent.
  if (found == before.end()) return lstat(path.c_str(), &status) != 0;
  Snapshot now = TakeSnapshot(path.substr(0, path.rfind('/')));
  auto current = now.find(found->first);
  // Kind and content decide; a change of time or mode alone does not count as touched.
  return current != now.end() && current->second.kind == found->second.kind &&
         current->second.bytes == found->second.bytes;
}

// A signal that ziplark catches ends the run before anything more is done:
// at most the file in hand is finished, no later archive is touched.
void CheckSignalEnd(const Trial& trial, const Outcome& outcome, const FaultPlan& plan,
                    Tally& tally) {
  const FaultRecord& fault = outcome.fault;
  const int total = static_cast<int>(trial.listed.size());
  const int atFault = fault.deletedAtFault;
  const int deleted = DeletedCount(trial);
  // Checked before the return below, because the terminal must be given back even if the run ended
  // before the signal could be sent.
  if (outcome.modeChecked && !outcome.modeRestored)
    tally.Violate("the terminal mode was not given back");
  if (!fault.delivered) return;
  const std::string when =
      "signal with " + std::to_string(atFault) + " of " + std::to_string(total) + " done";
  if (!fault.caught && !fault.ignored) {
    // Before ziplark's handlers are in place the signal ends it, as it
    // would any program: nothing may have been done yet.
    if (outcome.signal != plan.signal || deleted != 0) {
      tally.Violate(when + " before the handlers: signal " + std::to_string(outcome.signal) + ", " +
                    std::to_string(deleted) + " deleted");
    }
    return;
  }
  // The program ignored the signal here, so it may finish with 0, or report with 1 that the child
  // broke off. Exit 255 would mean that it took the signal for its own.
  if (!fault.caught) {
    // Ctrl-C while a child runs belongs to the child.
    if (outcome.exitCode != 0 && outcome.exitCode != 1) {
      tally.Violate(when + " (the child's): exit " + std::to_string(outcome.exitCode));
    }
    return;
  }
  // With all sources deleted, the run may have been past the point where the signal matters, so a
  // plain 0 is accepted too.
  bool late = atFault == total;
  if (outcome.exitCode != 255 && !(late && outcome.exitCode == 0)) {
    tally.Violate(when + ": exit " + std::to_string(outcome.exitCode));
  }
  // With three of five done at the signal, the fourth may be in hand and still be deleted; five
  // deleted would mean that the run went on.
  if (deleted > atFault + 1) {
    tally.Violate(when + ": " + std::to_string(deleted) + " sources deleted after it took effect");
  }
  // Files are handled in the order of trial.listed, so index atFault is the one in hand and is
  // left out. With three of five done, the check starts at index 4, the fifth file.
  for (int index = atFault + 1; index < total; ++index) {
    if (!Untouched(trial, trial.listed[static_cast<std::size_t>(index)].archivePath)) {
      tally.Violate(when + ": the archive of file " + std::to_string(index + 1) +
                    " was written after it");
      break;
    }
  }
  // The screen may arrive through the terminal or through the captured output, so both are
  // searched.
  bool screen =
      (outcome.terminalOutput + outcome.output).find("User Termination") != std::string::npos;
  // A hangup takes the terminal away, so no screen can be asked for then. A signal after the last
  // deletion is let off as well.
  if (outcome.exitCode == 255 && plan.delivery != Delivery::Hangup && !screen && !late) {
    tally.Violate(when + ": exit 255 without the user termination screen");
  }
}

// The body shared by the three groups of single signals, which differ in the signal and in the
// ways it can be delivered.
void SignalTrial(Trial& trial, const TrialSettings& settings, Tally& tally, int signal,
                 const std::vector<Delivery>& deliveries) {
  ChooseExtension(trial);
  ChooseDestination(trial);
  PrepareOrdinary(trial, static_cast<int>(trial.random.Between(1, 10)));
  FaultPlan plan = PlanAtRandomInstant(trial, settings, FaultKind::Signal);
  plan.signal = signal;
  plan.delivery = trial.random.Pick(deliveries);
  Launch launch = LaunchFor(trial);
  // A typed key needs a terminal to be typed at, and the check that the mode was given back needs
  // one to look at.
  launch.terminal = true;
  Outcome outcome = LaunchZiplark(launch, plan);
  tally.faultsDelivered += outcome.fault.delivered;
  Allowance allowance;
  // Neither caught nor ignored means that the signal's default action ended the process. A run
  // that handled the signal must end with an exit code and gets no allowance for dying of it.
  if (outcome.fault.delivered && !outcome.fault.caught && !outcome.fault.ignored)
    allowance.endingSignal = signal;
  CheckAfterRun(trial, outcome, allowance, tally);
  CheckSignalEnd(trial, outcome, plan, tally);
}

// Closing a terminal window sends two hangups a fraction of a millisecond
// apart, and a user may press Ctrl-C twice: the signal keeps coming while
// the exit handler draws its screen, which may end the screen there, but
// the run still ends with 255 and FILE_ID.DIZ is gone.
void DoubleSignals(Trial& trial, const TrialSettings& settings, Tally& tally) {
  ChooseExtension(trial);
  ChooseDestination(trial);
  PrepareOrdinary(trial, static_cast<int>(trial.random.Between(1, 6)));
  FaultPlan plan = PlanAtRandomInstant(trial, settings, FaultKind::Signal);
  plan.signal = trial.random.Chance(50) ? SIGHUP : SIGINT;
  // Closing the terminal goes with SIGHUP and a typed key with SIGINT, so the ways of delivery
  // depend on the signal drawn.
  plan.delivery = plan.signal == SIGHUP
                      ? trial.random.Pick(std::vector<Delivery>{Delivery::Hangup, Delivery::Group})
                      : trial.random.Pick(std::vector<Delivery>{Delivery::TypedKey, Delivery::Group,
                                                                Delivery::Process});
  // A gap of 100 to 300 microseconds is meant to bring the repeats in while the first signal is
  // still being handled.
  plan.resendMicros = static_cast<long>(trial.random.Between(100, 300));
  Launch launch = LaunchFor(trial);
  launch.terminal = true;
  Outcome outcome = LaunchZiplark(launch, plan);
  tally.faultsDelivered += outcome.fault.delivered;
  const FaultRecord& fault = outcome.fault;
  Allowance allowance;
  if (fault.delivered && !fault.caught && !fault.ignored) allowance.endingSignal = plan.signal;
  CheckAfterRun(trial, outcome, allowance, tally);
  const bool late = fault.deletedAtFault == static_cast<int>(trial.listed.size());
  // CheckSignalEnd is not used here, as it would demand the termination screen, which a repeated
  // signal may cut short. The exit code has to be right all the same.
  if (fault.delivered && fault.caught && outcome.exitCode != 255 &&
      !(late && outcome.exitCode == 0)) {
    tally.Violate("double signal with " + std::to_string(fault.deletedAtFault) + " done: exit " +
                  std::to_string(outcome.exitCode));
  }
  if (outcome.modeChecked && !outcome.modeRestored)
    tally.Violate("the terminal mode was not given back");
}

// The typed key appears only for this signal, as Ctrl-C is the key that raises SIGINT.
void Interrupt(Trial& trial, const TrialSettings& settings, Tally& tally) {
  SignalTrial(trial, settings, tally, SIGINT,
              {Delivery::Group, Delivery::TypedKey, Delivery::Process});
}

void Terminate(Trial& trial, const TrialSettings& settings, Tally& tally) {
  SignalTrial(trial, settings, tally, SIGTERM, {Delivery::Process, Delivery::Group});
}

void HangUp(Trial& trial, const TrialSettings& settings, Tally& tally) {
  SignalTrial(trial, settings, tally, SIGHUP,
              {Delivery::Process, Delivery::Group, Delivery::Hangup});
}

// Counted and noted, but not as a violation, so a trial that lacks root does not fail the whole
// run.
void Skip(Tally& tally, const std::string& why) {
  ++tally.skipped;
  tally.notes.push_back("SKIPPED: " + why);
}

// For faults that already strike at the first file: the run must stop with 1 before any source is
// gone.
void ExpectFailureAtFirst(const Trial& trial, const Outcome& outcome, Tally& tally) {
  if (outcome.exitCode != 1)
    tally.Violate("expected the abort report, got exit " + std::to_string(outcome.exitCode));
  if (DeletedCount(trial) != 0) tally.Violate("a source was deleted");
}

void DiskFull(Trial& trial, const TrialSettings&, Tally& tally) {
  ChooseExtension(trial);
  Random& random = trial.random;
  // Here the file system replaces the current directory, so the sources, their archives and
  // FILE_ID.DIZ compete for the same space.
  if (random.Chance(35)) {
    // Sources, FILE_ID.DIZ and archives on one disk just big enough for the
    // sources and a little more.
    trial.destination = trial.cwd;
    AddOrdinarySources(trial, static_cast<int>(random.Between(1, 8)));
    std::size_t used = 0;
    // Space is used in whole blocks of 4096 bytes: a file of 1 byte counts as 4096 and one of 4097
    // as 8192.
    for (const auto& [name, state] : TakeSnapshot(trial.cwd))
      used += (state.bytes.size() + 4095) / 4096 * 4096;
    // Between 1 and 40 blocks to spare, which is 4 to 160 KiB. Some runs will fit and others will
    // fill the disk part of the way through.
    std::string size = Kilobytes(used + 4096 * static_cast<std::size_t>(random.Between(1, 40)));
    std::string staging = trial.root + "/staging";
    // A mount hides what its directory held. The sources, whose size had to be known first, are
    // therefore moved aside, and an empty directory takes the mount before they are copied back
    // with their modes and times.
    rename(trial.cwd.c_str(), staging.c_str());
    mkdir(trial.cwd.c_str(), 0755);
    ScopedTmpfs disk(trial.cwd, size);
    if (!disk.Mounted()) return Skip(tally, "mounting a tmpfs needs root");
    RunCommand({"cp", "-a", staging + "/.", trial.cwd + "/"});
    ListSources(trial);
    RecordBefore(trial);
    Outcome outcome = LaunchZiplark(LaunchFor(trial), FaultPlan{});
    // No exit code is demanded, because the run may finish or fail depending on the space drawn.
    // What CheckAfterRun asks must hold either way.
    CheckAfterRun(trial, outcome, Allowance{}, tally);
    return;
  }
  trial.destArgument = "..\\arc";
  AddOrdinarySources(trial, static_cast<int>(random.Between(2, 10)));
  ListSources(trial);
  std::size_t total = TotalBytes(trial);
  // From 8 KiB up to the size of all sources, with 16 KiB as the least upper end. Sources of
  // 100000 bytes give 8192 to 100000, and sources of 5000 give 8192 to 16384.
  std::string size = Kilobytes(static_cast<std::size_t>(
      random.Between(8192, std::max<std::int64_t>(16384, static_cast<std::int64_t>(total)))));
  std::string options = size;
  // nr_inodes limits the number of files on a tmpfs, so creating an archive can fail while there
  // is still space.
  if (random.Chance(20)) options += ",nr_inodes=" + std::to_string(random.Between(2, 6));
  ScopedTmpfs disk(trial.destination, options);
  if (!disk.Mounted()) return Skip(tally, "mounting a tmpfs needs root");
  ListSources(trial);
  // Added after the mount, which would have hidden them, and before RecordBefore. They also take
  // up some of the little space.
  for (const Source& source : trial.listed) {
    if (random.Chance(20)) AddOldArchive(trial, source, OldKind::Valid, false);
  }
  RecordBefore(trial);
  Outcome outcome = LaunchZiplark(LaunchFor(trial), FaultPlan{});
  CheckAfterRun(trial, outcome, Allowance{}, tally);
  int error = ReportedError(outcome);
  // A run that fits ends with 0. One that fails must name the full disk (14) or the destination
  // (15) as its cause.
  if (outcome.exitCode != 0 && !(outcome.exitCode == 1 && (error == 14 || error == 15))) {
    tally.Violate("a full destination ended with exit " + std::to_string(outcome.exitCode) +
                  ", error " + std::to_string(error) + "\n" + outcome.output);
  }
}

void DestinationReadOnly(Trial& trial, const TrialSettings&, Tally& tally) {
  ChooseExtension(trial);
  // Set here and not by ChooseDestination, which might put the archives into the current
  // directory, and that one is not mounted read-only.
  trial.destArgument = trial.random.Chance(50) ? "..\\arc" : "../ARC/";
  ScopedTmpfs disk(trial.destination, "4m");
  if (!disk.Mounted()) return Skip(tally, "mounting a tmpfs needs root");
  PrepareOrdinary(trial, static_cast<int>(trial.random.Between(1, 6)));
  // The disk turns read-only last, because PrepareOrdinary may have to write old archives on it.
  if (!disk.MakeReadOnly()) return Skip(tally, "remounting read-only failed");
  Outcome outcome = LaunchZiplark(LaunchFor(trial), FaultPlan{});
  CheckAfterRun(trial, outcome, Allowance{}, tally);
  ExpectFailureAtFirst(trial, outcome, tally);
}

void DestinationMissing(Trial& trial, const TrialSettings&, Tally& tally) {
  ChooseExtension(trial);
  // A plain file for one of the paths below to run through: "afile\x" cannot exist, as a file has
  // no entries.
  WriteHostFile(trial.root + "/afile", "a file, not a directory");
  static const std::vector<std::string> Missing = {"..\\nowhere", "..\\arc\\sub\\deeper",
                                                   "..\\afile\\x", "..\\nowhere\\",
                                                   "Q:\\no\\such\\place"};
  trial.destArgument = trial.random.Pick(Missing);
  PrepareOrdinary(trial, static_cast<int>(trial.random.Between(1, 6)));
  Outcome outcome = LaunchZiplark(LaunchFor(trial), FaultPlan{});
  CheckAfterRun(trial, outcome, Allowance{}, tally);
  ExpectFailureAtFirst(trial, outcome, tally);
}

// An interpreter that runs the real one and then does something to the
// file system after the given PKZIP run.
std::string WrapInterpreter(const Trial& trial, int pkzipRun, const std::string& action) {
  // The script wraps the real interpreter and passes all arguments on. Each call is a new process,
  // so the number of PKZIP runs is kept in a file, which counts as 0 while it is absent. With
  // pkzipRun 3, the action follows the third PKZIP run and no other.
  std::string path = trial.control + "/comspec";
  std::string counter = trial.control + "/pkzip-runs";
  // The action runs after the real interpreter has ended and before the script returns, so the
  // program finds the change right after PKZIP. It is inserted as shell text and must bring its
  // own quotes. The exit status is saved in "rc" first and handed back unchanged.
  WriteHostFile(path,
                "#!/bin/sh\n"
                "\"" DOSCMD_BINARY
                "\" \"$@\"\n"
                "rc=$?\n"
                "case \"$2\" in PKZIP*)\n"
                "  n=$(cat '" +
                    counter + "' 2>/dev/null || echo 0); n=$((n + 1)); echo $n > '" + counter +
                    "'\n"
                    "  if [ $n -eq " +
                    std::to_string(pkzipRun) + " ]; then " + action +
                    "; fi;;\n"
                    "esac\n"
                    "exit $rc\n");
  chmod(path.c_str(), 0755);
  return path;
}

bool Remount(const std::string& directory, bool readOnly) {
  // MS_REMOUNT changes the flags of the mount that is already there and keeps its files. Leaving
  // out MS_RDONLY makes it writable again.
  unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
  return mount("tmpfs", directory.c_str(), "tmpfs", flags, nullptr) == 0;
}

void CurrentDirectoryReadOnly(Trial& trial, const TrialSettings&, Tally& tally) {
  Random& random = trial.random;
  ChooseExtension(trial);
  trial.destArgument = "..\\arc";
  // Mounted before any source is written, so that the sources lie on the disk that becomes
  // read-only.
  ScopedTmpfs disk(trial.cwd, "16m");
  if (!disk.Mounted()) return Skip(tally, "mounting a tmpfs needs root");
  PrepareOrdinary(trial, static_cast<int>(random.Between(1, 6)));
  // Either the disk is read-only from the start, or it becomes so between the archiving of one
  // file and its deletion.
  const bool midRun = random.Chance(50);
  Launch launch = LaunchFor(trial);
  int protectedAfter = 0;
  if (midRun) {
    protectedAfter =
        static_cast<int>(random.Between(1, static_cast<std::int64_t>(trial.listed.size())));
    launch.environment.push_back(
        {"COMSPEC",
         WrapInterpreter(trial, protectedAfter, "mount -o remount,ro '" + trial.cwd + "'")});
  } else if (!disk.MakeReadOnly()) {
    return Skip(tally, "remounting read-only failed");
  }
  Outcome outcome = LaunchZiplark(launch, FaultPlan{});
  // A write-protected disk keeps FILE_ID.DIZ; the next run takes it over.
  Allowance allowance;
  allowance.descriptionMayStay = true;
  Leftovers leftovers = CheckAfterRun(trial, outcome, allowance, tally);
  // If the disk is closed after the third PKZIP run, the first two sources are gone and the third
  // can no longer be deleted, which makes 2. A disk closed from the start lets none go.
  int expectedDeleted = midRun ? protectedAfter - 1 : 0;
  if (DeletedCount(trial) != expectedDeleted) {
    tally.Violate(std::to_string(DeletedCount(trial)) + " deleted, expected " +
                  std::to_string(expectedDeleted));
  }
  // The delete fails: 150 for the write-protected disk, or 5, which the
  // report words as a read-only file.
  int error = ReportedError(outcome);
  bool refused = error == 150 ||
                 outcome.output.find("File is still set to \"read only\"") != std::string::npos;
  // With a description to write, a disk that is read-only from the start fails at FILE_ID.DIZ, and
  // that exit code is 2 or more. Without one, or in the middle of a run, it is the delete that
  // fails, and the exit code is 1.
  bool setupFailed = !midRun && trial.described;
  if (setupFailed ? outcome.exitCode < 2 : !(outcome.exitCode == 1 && refused)) {
    tally.Violate("a write-protected current directory ended with exit " +
                  std::to_string(outcome.exitCode) + ", error " + std::to_string(error) + "\n" +
                  outcome.output);
  }
  if (leftovers.description) {
    // Writable again, so that the rerun can take over the FILE_ID.DIZ left behind and remove it.
    Remount(trial.cwd, false);
    RunAgain(trial, leftovers, tally);
  }
}

void SourceChanged(Trial& trial, const TrialSettings&, Tally& tally) {
  Random& random = trial.random;
  ChooseExtension(trial);
  ChooseDestination(trial);
  AddOrdinarySources(trial, static_cast<int>(random.Between(1, 8)));
  ListSources(trial);
  RecordBefore(trial);
  // Counted from 1 like the PKZIP runs in WrapInterpreter, so the matching source is at victimRun
  // - 1.
  int victimRun =
      static_cast<int>(random.Between(1, static_cast<std::int64_t>(trial.listed.size())));
  const Source& victim = trial.listed[static_cast<std::size_t>(victimRun - 1)];
  const std::string path = "'" + trial.cwd + "/" + victim.hostName + "'";
  // Follows the action on the side of the test: each case below applies the same change to this
  // copy as its shell command makes to the file.
  std::string after = victim.bytes;
  std::string action;
  int mode = static_cast<int>(random.Below(4));
  // An empty file has no byte to replace and cannot be made shorter, so those two modes become an
  // append.
  if (victim.bytes.empty() && (mode == 1 || mode == 2)) mode = 0;
  switch (mode) {
    case 0:
      action = "printf 'appended' >> " + path;
      after += "appended";
      break;
    case 1: {
      // One byte changes and the size stays, so a comparison of sizes would miss it. Choosing Y
      // where an X stands makes sure that the byte really differs.
      std::size_t at = random.Below(victim.bytes.size());
      char byte = after[at] == 'X' ? 'Y' : 'X';
      after[at] = byte;
      // conv=notrunc keeps the rest of the file. Without it dd would cut the file at the byte it
      // writes: at offset 5, only 6 bytes would be left.
      action = "printf '" + std::string(1, byte) + "' | dd of=" + path +
               " bs=1 seek=" + std::to_string(at) + " conv=notrunc 2>/dev/null";
      break;
    }
    case 2:
      // The new size is below the old one, so the content is sure to differ, and it may be 0.
      after.resize(random.Below(victim.bytes.size()));
      action = "truncate -s " + std::to_string(after.size()) + " " + path;
      break;
    default:
      // Only its time changes: the content still equals the archived copy.
      action = "touch -d 2001-01-01 " + path;
      break;
  }
  // Tells the checks which bytes the source should hold now, as they no longer match the ones it
  // was made with.
  trial.changed[victim.hostName] = after;
  Launch launch = LaunchFor(trial);
  launch.environment.push_back({"COMSPEC", WrapInterpreter(trial, victimRun, action)});
  Outcome outcome = LaunchZiplark(launch, FaultPlan{});
  CheckAfterRun(trial, outcome, Allowance{}, tally);
  std::vector<bool> deleted = DeletedSources(trial);
  // False for the touch, which leaves the bytes alone. The run must then delete the source and end
  // with 0.
  const bool contentChanged = after != victim.bytes;
  if (contentChanged && deleted[static_cast<std::size_t>(victimRun - 1)]) {
    tally.Violate("the changed source " + victim.hostName + " was deleted");
  }
  int expectedExit = contentChanged ? 1 : 0;
  if (outcome.exitCode != expectedExit) {
    tally.Violate("a source changed after archiving: exit " + std::to_string(outcome.exitCode) +
                  "\n" + outcome.output);
  }
}

void OldArchives(Trial& trial, const TrialSettings&, Tally& tally) {
  // One pick may be a sound archive, a damaged one, or something that is no plain file at all.
  static const std::vector<OldKind> Kinds = {
      OldKind::Valid,        OldKind::ReadOnly,        OldKind::Truncated, OldKind::Corrupt,
      OldKind::Empty,        OldKind::Garbage,         OldKind::Directory, OldKind::LinkToValid,
      OldKind::LinkDangling, OldKind::LinkToDirectory, OldKind::Fifo};
  Random& random = trial.random;
  ChooseExtension(trial);
  ChooseDestination(trial);
  AddOrdinarySources(trial, static_cast<int>(random.Between(2, 8)));
  // A trial gets at most one FILE_ID.DIZ: the text a run would write itself, or a user's text. The
  // second is marked, so that the checks know whose it is.
  if (trial.described && random.Chance(10)) {
    // Left by a killed run: taken over and removed.
    WriteHostFile(trial.cwd + "/FILE_ID.DIZ",
                  trial.ext == "mod" ? "MOD sound file\r\n" : "WAV (Windows) sound file\r\n");
  } else if (random.Chance(8)) {
    WriteHostFile(trial.cwd + "/FILE_ID.DIZ", "The user's own description\r\n");
    trial.foreignDescription = true;
  }
  ListSources(trial);
  for (const Source& source : trial.listed) {
    if (random.Chance(65)) AddOldArchive(trial, source, random.Pick(Kinds));
  }
  RecordBefore(trial);
  Outcome outcome = LaunchZiplark(LaunchFor(trial), FaultPlan{});
  // The right exit code depends on the kinds drawn, so none is compared here.
  CheckAfterRun(trial, outcome, Allowance{}, tally);
}

std::vector<std::string> HostileNames(Random& random) {
  // Names that are hard on a shell, on a command line, on DOS or on an archive's directory. The
  // last three do not end in .mod and must not be taken for matches.
  std::vector<std::string> names = {
      std::string(static_cast<std::size_t>(random.Between(9, 200)), 'l') + ".mod",
      "a very long name with spaces.mod",
      "my song.mod",
      " lead.mod",
      "trail .mod",
      "-dash.mod",
      "--help.mod",
      "-ex.mod",
      "nul.mod",
      "con.mod",
      "prn.mod",
      "aux.mod",
      "com1.mod",
      "lpt1.mod",
      "clock$.mod",
      "\xff\xfe.mod",
      "caf\xe9.mod",
      "\x80\x81.mod",
      "a\xc3.mod",
      "\xc3\xbc.mod",
      "\xe6\x97\xa5\xe6\x9c\xac.mod",
      "na\xc3\xafve.mod",
      "v1.2.mod",
      "a.b.c.mod",
      ".hidden.mod",
      "a+b.mod",
      "a[1].mod",
      "a;b.mod",
      "a=b.mod",
      "a,b.mod",
      "*.mod",
      "?.mod",
      "a\\b.mod",
      "tab\there.mod",
      "new\nline.mod",
      "quote\".mod",
      "'single'.mod",
      "$HOME.mod",
      "%PATH%.mod",
      "a>b.mod",
      "a|b.mod",
      "FILE_ID.mod",
      "ABCDEFGH.MOD",
      "12345678.mod",
      "x.modx",
      "x.mo",
      "mod"};
  std::vector<std::string> chosen;
  for (const std::string& name : names) {
    // Each name has its own chance, so trials mix them differently and one name that stops the run
    // does not hide the others in every trial.
    if (random.Chance(30)) chosen.push_back(name);
  }
  // Names that differ only in case.
  if (random.Chance(70)) {
    // On the host these are six separate files, but in upper case each is SONG.MOD, so they all
    // claim the same archive name.
    for (const char* name :
         {"Song.mod", "SONG.MOD", "song.mod", "sOnG.MoD", "SOng.mod", "sOng.mod"}) {
      if (random.Chance(70)) chosen.push_back(name);
    }
  }
  return chosen;
}

// 3001 matching files: the table takes 3000, the last by name stays.
void ManyFiles(Trial& trial, const TrialSettings& settings, Tally& tally) {
  trial.ext = "mod";
  trial.destArgument = "..\\arc";
  // The bound is inclusive, which gives f0000 to f3000, or 3001 names. Four padded digits make the
  // order by name the order by number, so f3000.mod is the one left over.
  for (int number = 0; number <= 3000; ++number) {
    char name[16];
    std::snprintf(name, sizeof name, "f%04d.mod", number);
    WriteHostFile(trial.cwd + "/" + name, MakeContent(trial.random, 1));
  }
  ListSources(trial);
  RecordBefore(trial);
  Launch launch = LaunchFor(trial);
  // Thousands of files with child processes for each take far longer than an ordinary trial.
  launch.timeLimitSeconds = 3000;
  FaultPlan plan;
  // A positive limit ends the run with SIGTERM once that many sources are deleted. At 0 the plan
  // stays empty and the whole table is worked through.
  if (settings.manyFilesUntil > 0) {
    plan = FaultPlan{FaultKind::Signal, SIGTERM, Delivery::Process, WatchedPaths(trial),
                     settings.manyFilesUntil};
  }
  Outcome outcome = LaunchZiplark(launch, plan);
  tally.faultsDelivered += outcome.fault.delivered;
  CheckAfterRun(trial, outcome, Allowance{}, tally);
  if (trial.listed.size() != 3000 || trial.unlisted.size() != 1) {
    tally.Violate("3001 files: " + std::to_string(trial.listed.size()) + " listed");
  }
  // A run cut short is judged by the rules for signals, a full one must end with 0.
  if (settings.manyFilesUntil > 0) {
    CheckSignalEnd(trial, outcome, plan, tally);
  } else if (outcome.exitCode != 0) {
    tally.Violate("3001 files: exit " + std::to_string(outcome.exitCode));
  }
}

void HostileNamesTrial(Trial& trial, const TrialSettings& settings, Tally& tally) {
  // The first trial of the group has 3001 matching files; one is enough.
  if (trial.groupTrial == 0) return ManyFiles(trial, settings, tally);
  Random& random = trial.random;
  trial.ext = "mod";
  ChooseDestination(trial);
  for (const std::string& name : HostileNames(random)) {
    WriteHostFile(trial.cwd + "/" + name, RandomContent(random), random.Chance(20));
    // The companion has the same stem as the source, so deleting or archiving the wrong file would
    // show. For the name without a dot, rfind finds nothing and the whole name is kept, giving
    // "mod.txt".
    if (random.Chance(20))
      WriteHostFile(trial.cwd + "/" + name.substr(0, name.rfind('.')) + ".txt", "companion");
  }
  if (random.Chance(50)) {
    WriteHostFile(trial.cwd + "/target.dat", RandomContent(random), random.Chance(50));
    // A relative link to a file in the same directory. The target's own name does not match the
    // extension.
    symlink("target.dat", (trial.cwd + "/link.mod").c_str());
  }
  if (random.Chance(30)) {
    WriteHostFile(trial.elsewhere + "/outside.dat", RandomContent(random), random.Chance(50));
    // An absolute link that leads out of the current directory, to a file the run has no business
    // changing.
    symlink((trial.elsewhere + "/outside.dat").c_str(), (trial.cwd + "/outlink.mod").c_str());
  }
  if (random.Chance(30)) {
    WriteHostFile(trial.cwd + "/h1.mod", RandomContent(random));
    // Two names for one file: deleting the first leaves the content reachable through the second.
    link((trial.cwd + "/h1.mod").c_str(), (trial.cwd + "/h2.mod").c_str());
  }
  // A directory whose name matches the extension.
  if (random.Chance(30)) mkdir((trial.cwd + "/dir.mod").c_str(), 0755);
  AddOrdinarySources(trial, static_cast<int>(random.Between(0, 3)));
  ListSources(trial);
  RecordBefore(trial);
  if (!random.Chance(40)) {
    Outcome outcome = LaunchZiplark(LaunchFor(trial), FaultPlan{});
    CheckAfterRun(trial, outcome, Allowance{}, tally);
    return;
  }
  // Killed at any moment, then run again: nothing may be lost across runs.
  Outcome outcome =
      LaunchZiplark(LaunchFor(trial), PlanAtRandomInstant(trial, settings, FaultKind::KillZiplark));
  tally.faultsDelivered += outcome.fault.delivered;
  Allowance allowance;
  allowance.ziplarkKilled = outcome.fault.delivered;
  // Case twins may be among the names, so the rerun is told that names may move and that a refusal
  // with 19 is acceptable.
  RunAgain(trial, CheckAfterRun(trial, outcome, allowance, tally), tally, true);
}

}  // namespace

// Measures this machine, so that random instants fall within a real run on a slow host as well as
// on a fast one.
TrialSettings Calibrate() {
  auto timeRun = [](int files) {
    TemporaryDirectory root;
    Trial trial;
    // The same fixed seed starts both runs, so the measurement does not depend on the seed of the
    // trials.
    trial.random = Random{42};
    MakeTrialDirectories(trial, root.Path());
    trial.destArgument = "..\\arc";
    AddOrdinarySources(trial, files);
    ListSources(trial);
    Outcome outcome = LaunchZiplark(LaunchFor(trial), FaultPlan{});
    return static_cast<long>(outcome.seconds * 1e6);
  };
  long one = timeRun(1);
  long six = timeRun(6);
  TrialSettings settings;
  // Both runs contain the startup once, so it cancels out and five files remain. Runs of 30000 and
  // 80000 microseconds give 10000 per file and leave 20000 for the startup. The lower limits keep
  // both spans positive when noise makes the longer run look no slower.
  settings.perFileMicros = std::max(2000L, (six - one) / 5);
  settings.startupMicros = std::max(1000L, one - settings.perFileMicros);
  return settings;
}

const std::vector<FaultGroup>& FaultGroups() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static const std::vector<FaultGroup> groups = {
      {"kill-ziplark", KillZiplark},
      {"kill-interpreter", KillInterpreter},
      {"sigint", Interrupt},
      {"sigterm", Terminate},
      {"sighup", HangUp},
      {"disk-full", DiskFull},
      {"dest-readonly", DestinationReadOnly},
      {"dest-missing", DestinationMissing},
      {"cwd-readonly", CurrentDirectoryReadOnly},
      {"source-changed", SourceChanged},
      {"old-archives", OldArchives},
      {"hostile-names", HostileNamesTrial},
      {"concurrent-runs", ConcurrentRuns},
      {"kill-in-section", KillInCriticalSection},
      {"kill-in-update", KillInUpdate},
      {"double-signals", DoubleSignals},
      {"writer-saving-by-rename", WriterSavingByRename},
      {"signals-on-read-only-sources", SignalsOnReadOnlySources},
  };
  return groups;
}

Tally RunTrial(const FaultGroup& group, std::uint64_t seed, int trialIndex, int groupTrial,
               const TrialSettings& settings, const std::string& keepDirectory) {
  Tally tally;
  tally.trials = 1;
  // The whole trial lives below this directory, which is removed on return. A failed trial must
  // therefore be copied out before that.
  TemporaryDirectory root;
  Trial trial;
  trial.index = trialIndex;
  trial.groupTrial = groupTrial;
  trial.group = group.name;
  // The generator depends on the seed and the index alone, so one trial can be repeated without
  // running those before it.
  trial.random = TrialRandom(seed, trialIndex);
  MakeTrialDirectories(trial, root.Path());
  group.run(trial, settings, tally);
  // Skipped trials and notes do not count as findings, so they leave no copy behind.
  bool found = tally.lost + tally.crashes + tally.violations > 0;
  if (found && !keepDirectory.empty()) {
    std::string kept = keepDirectory + "/trial-" + std::to_string(trialIndex);
    // cp -a keeps links, modes and times, which are often the very thing a failed trial turns on.
    RunCommand({"cp", "-a", root.Path(), kept});
    tally.notes.push_back("kept in " + kept);
  }
  return tally;
}
