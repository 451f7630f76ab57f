// SPDX-License-Identifier: MIT
// Runs the real ziplark under faults and checks after every trial that no
// file was lost: fault_harness --trials N --seed S [--group NAME] [--jobs J]
// [--only INDEX] [--keep DIRECTORY] [--many-files-until N].

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fault/fault_groups.h"

namespace {

// Splits the trials among forked worker processes and turns their tallies into one report and an
// exit status. Workers draw trial numbers from a counter in shared memory, and Assign maps a
// number to its group the same way in worker and parent, so only the number travels back. Each
// worker sends its tallies as length-prefixed records through its own pipe, and CollectResults
// reassembles them. The parent must drain the pipes to their end before CountLostWork waits for
// the workers, since a worker blocked on a full pipe would never exit.
struct Options {
  int trials = 240;
  std::uint64_t seed = 1;
  std::string group;
  int jobs = 2;
  int only = -1;
  std::string keep;
  int manyFilesUntil = 0;
};

// Options come in pairs of name and value, so a name without a value or an unknown name fails the
// parse and leads to the usage text. Numbers are read leniently: text that is no number becomes 0.
bool ParseOptions(int argc, char** argv, Options& options) {
  for (int index = 1; index < argc; ++index) {
    std::string option = argv[index];
    if (index + 1 >= argc) return false;
    std::string value = argv[++index];
    if (option == "--trials") {
      options.trials = std::atoi(value.c_str());
    } else if (option == "--seed") {
      // Base 0 lets the prefix choose the radix, so 0x10 is 16 and 010 is 8.
      options.seed = std::strtoull(value.c_str(), nullptr, 0);
    } else if (option == "--group") {
      options.group = value;
    } else if (option == "--jobs") {
      // At least one worker is needed, or no trial would run; 0 or unreadable text becomes 1.
      options.jobs = std::max(1, std::atoi(value.c_str()));
    } else if (option == "--only") {
      options.only = std::atoi(value.c_str());
    } else if (option == "--keep") {
      options.keep = value;
    } else if (option == "--many-files-until") {
      options.manyFilesUntil = std::atoi(value.c_str());
    } else {
      return false;
    }
  }
  // This also turns away a trial count that was not a number, since atoi made it 0.
  return options.trials > 0;
}

// Which group trial index belongs to, and how many of that group came before.
struct Assignment {
  const FaultGroup* group;
  int groupTrial;
};

// With a group named, each trial belongs to it and index is its own count. Otherwise the trials go
// round the groups: with 5 groups, index 12 is groupTrial 2 of the group at position 2 (12 % 5 and
// 12 / 5). The same index thus means another trial with and without --group, so repeating one by
// --only needs the same --group. An unknown name falls through to the round; main relies on that
// to detect it.
Assignment Assign(const Options& options, int index) {
  const std::vector<FaultGroup>& groups = FaultGroups();
  if (!options.group.empty()) {
    for (const FaultGroup& group : groups) {
      if (options.group == group.name) return {&group, index};
    }
  }
  const int count = static_cast<int>(groups.size());
  return {&groups[static_cast<std::size_t>(index % count)], index / count};
}

// A tally travels from a worker as numbers on one line, then its notes,
// each preceded by its length.
std::string Serialize(int index, const Tally& tally) {
  std::string text = std::to_string(index) + " " + std::to_string(tally.trials) + " " +
                     std::to_string(tally.skipped) + " " + std::to_string(tally.lost) + " " +
                     std::to_string(tally.crashes) + " " + std::to_string(tally.sanitizerReports) +
                     " " + std::to_string(tally.violations) + " " +
                     std::to_string(tally.faultsDelivered) + " " +
                     std::to_string(tally.notes.size()) + "\n";
  for (const std::string& note : tally.notes) text += std::to_string(note.size()) + "\n" + note;
  // The length in front tells the reader when a record is complete. Notes carry lengths too, so
  // they may hold newlines: the note "abc" travels as "3", a newline and "abc".
  return std::to_string(text.size()) + "\n" + text;
}

// Takes one record off the front of buffer, if a whole one is there.
bool Deserialize(std::string& buffer, int& index, Tally& tally) {
  std::size_t newline = buffer.find('\n');
  if (newline == std::string::npos) return false;
  std::size_t length = std::stoul(buffer.substr(0, newline));
  if (buffer.size() < newline + 1 + length) return false;
  std::string record = buffer.substr(newline + 1, length);
  buffer.erase(0, newline + 1 + length);
  std::size_t notes = 0;
  // Here at is the newline ending the line of numbers. After each note it stands on the last byte
  // consumed, so at + 1 is where the next length begins, even after an empty note.
  std::size_t at = record.find('\n');
  std::sscanf(record.c_str(), "%d %d %d %d %d %d %d %d %zu", &index, &tally.trials, &tally.skipped,
              &tally.lost, &tally.crashes, &tally.sanitizerReports, &tally.violations,
              &tally.faultsDelivered, &notes);
  for (std::size_t note = 0; note < notes; ++note) {
    std::size_t start = at + 1;
    at = record.find('\n', start);
    std::size_t size = std::stoul(record.substr(start, at - start));
    tally.notes.push_back(record.substr(at + 1, size));
    at += size;
  }
  return true;
}

// A pipe may take less than the whole text, so the rest is written in further rounds. On an error
// it gives up quietly; the parent then holds an incomplete record and CountLostWork lists the
// trial as missing.
void WriteAll(int descriptor, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t written = write(descriptor, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    done += static_cast<std::size_t>(written);
  }
}

[[noreturn]] void Work(const Options& options, std::atomic<int>* next, int results) {
  // Programs that a killed ziplark leaves behind become ours to wait for.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  TrialSettings settings = Calibrate();
  // Calibrate supplies the times; this limit comes from the command line and replaces whatever it
  // returned.
  settings.manyFilesUntil = options.manyFilesUntil;
  for (;;) {
    // fetch_add gives each index to one worker, and a fast worker simply draws more of them. With
    // --only 7 the first draw is 0 + 7 and runs; the next is 8, which reaches the bound and ends
    // the loop.
    int index = options.only >= 0 ? next->fetch_add(1) + options.only : next->fetch_add(1);
    if (index >= (options.only >= 0 ? options.only + 1 : options.trials)) break;
    Assignment assignment = Assign(options, index);
    Tally tally = RunTrial(*assignment.group, options.seed, index, assignment.groupTrial, settings,
                           options.keep);
    WriteAll(results, Serialize(index, tally));
  }
  // _exit skips the exit handlers and stdio buffers inherited from the parent through fork.
  _exit(0);
}

void Add(Tally& total, const Tally& tally) {
  total.trials += tally.trials;
  total.skipped += tally.skipped;
  total.lost += tally.lost;
  total.crashes += tally.crashes;
  total.sanitizerReports += tally.sanitizerReports;
  total.violations += tally.violations;
  total.faultsDelivered += tally.faultsDelivered;
}

// Prints nothing for a trial without losses, crashes, violations or skips. When it was merely
// skipped, just the notes that begin with SKIPPED appear; each note is cut at 3000 bytes.
void Report(int index, const std::string& group, const Tally& tally) {
  bool found = tally.lost + tally.crashes + tally.violations > 0;
  if (!found && tally.skipped == 0) return;
  std::printf("trial %d (%s):\n", index, group.c_str());
  for (const std::string& note : tally.notes) {
    if (!found && !note.starts_with("SKIPPED")) continue;
    std::printf("  %s\n", note.substr(0, 3000).c_str());
  }
  std::fflush(stdout);
}

// The workers, each writing its tallies into a pipe of its own.
struct Workers {
  std::vector<pollfd> results;
  std::vector<pid_t> ids;
};

bool StartWorkers(const Options& options, int count, Workers& workers) {
  // The counter must lie in a shared mapping: in ordinary memory each worker would count on its
  // own copy after fork and run all the trials itself.
  auto* next =
      static_cast<std::atomic<int>*>(mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                                          MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  new (next) std::atomic<int>(0);
  for (int job = 0; job < count; ++job) {
    int ends[2];
    if (pipe(ends) != 0) return false;
    pid_t worker = fork();
    if (worker == 0) {
      close(ends[0]);
      Work(options, next, ends[1]);
    }
    // The parent's copy of the write end has to go before the next fork. Otherwise the parent, or
    // a later worker that inherited it, would keep the pipe open and its end would not be seen
    // when this worker exits.
    close(ends[1]);
    workers.results.push_back({ends[0], POLLIN, 0});
    workers.ids.push_back(worker);
  }
  return true;
}

struct Results {
  std::map<std::string, Tally> byGroup;
  Tally total;
  int finished = 0;
  std::set<int> reported;
};

// Reads every worker's tallies until all have closed their pipes, reporting
// each trial as it comes.
void CollectResults(const Options& options, int planned, Workers& workers, Results& results) {
  // One buffer per worker, because a read may end in the middle of a record and pieces from
  // different workers must not mix.
  std::vector<std::string> buffers(workers.results.size());
  int open = static_cast<int>(workers.results.size());
  while (open > 0) {
    if (poll(workers.results.data(), workers.results.size(), -1) < 0 && errno != EINTR) break;
    for (std::size_t worker = 0; worker < workers.results.size(); ++worker) {
      pollfd& reader = workers.results[worker];
      if (reader.fd < 0 || (reader.revents & (POLLIN | POLLHUP)) == 0) continue;
      char chunk[65536];
      ssize_t got = read(reader.fd, chunk, sizeof chunk);
      if (got <= 0) {
        close(reader.fd);
        // poll passes over negative descriptors, so a finished worker keeps its slot and the
        // positions still match those in buffers.
        reader.fd = -1;
        --open;
        continue;
      }
      buffers[worker].append(chunk, static_cast<std::size_t>(got));
      int index;
      Tally tally;
      // One chunk can complete several records, so they are taken until none is whole.
      while (Deserialize(buffers[worker], index, tally)) {
        std::string group = Assign(options, index).group->name;
        Add(results.byGroup[group], tally);
        Add(results.total, tally);
        Report(index, group, tally);
        results.reported.insert(index);
        if (++results.finished % 50 == 0) {
          std::printf("... %d of %d trials\n", results.finished, planned);
          std::fflush(stdout);
        }
        tally = Tally{};
      }
    }
  }
}

// A worker that failed, or a trial that no worker reported, counts as a crash.
void CountLostWork(const Options& options, int planned, const Workers& workers, Results& results) {
  for (pid_t worker : workers.ids) {
    int status = 0;
    // Runs after the pipes are drained. A worker that dies during a trial can count twice: here
    // for its status and below for the unreported trial.
    waitpid(worker, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::printf("a worker of the harness failed (status %d)\n", status);
      ++results.total.crashes;
    }
  }
  if (results.finished != planned) {
    std::printf("only %d of %d trials reported; missing:", results.finished, planned);
    const int first = options.only >= 0 ? options.only : 0;
    for (int index = first; index < first + planned; ++index) {
      if (results.reported.count(index) == 0) std::printf(" %d", index);
    }
    std::printf("\n");
    // One crash stands for all missing trials together, whatever their number.
    ++results.total.crashes;
  }
}

void PrintSummary(const Options& options, const Results& results) {
  std::printf("\n%-18s %7s %7s %7s %7s %7s %9s %10s\n", "group", "trials", "skipped", "faults",
              "lost", "crashes", "sanitizer", "violations");
  // Follows the order of FaultGroups, not the map's alphabetical one, and leaves out groups that
  // had no trial. Failures of the harness itself were added just to the total, so its crashes can
  // exceed the sum of the column.
  for (const FaultGroup& group : FaultGroups()) {
    auto found = results.byGroup.find(group.name);
    if (found == results.byGroup.end()) continue;
    const Tally& tally = found->second;
    std::printf("%-18s %7d %7d %7d %7d %7d %9d %10d\n", group.name, tally.trials, tally.skipped,
                tally.faultsDelivered, tally.lost, tally.crashes, tally.sanitizerReports,
                tally.violations);
  }
  const Tally& total = results.total;
  std::printf(
      "fault harness: %d trials, %d files lost, %d crashes, %d sanitizer reports, %d invariant "
      "violations"
      " (seed %llu)\n",
      total.trials, total.lost, total.crashes, total.sanitizerReports, total.violations,
      static_cast<unsigned long long>(options.seed));
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(
        stderr,
        "usage: fault_harness --trials N --seed S [--group NAME] [--jobs J] [--only INDEX] "
        "[--keep DIRECTORY] [--many-files-until N]\n");
    return 2;
  }
  // For an unknown name Assign answers with the first group of the round, whose name then differs
  // from the one asked for.
  if (!options.group.empty() && Assign(options, 0).group->name != options.group) {
    std::fprintf(stderr, "no fault group %s; the groups:", options.group.c_str());
    for (const FaultGroup& group : FaultGroups()) std::fprintf(stderr, " %s", group.name);
    std::fprintf(stderr, "\n");
    return 2;
  }
  // The interpreter is the one beside ziplark, as a user's would be.
  unsetenv("COMSPEC");
  // Set before the fork so that workers inherit it: a write to a pipe without a reader then
  // returns an error to WriteAll instead of killing the worker.
  signal(SIGPIPE, SIG_IGN);
  const int planned = options.only >= 0 ? 1 : options.trials;
  Workers workers;
  // No more workers than trials are started, so --only runs with a single one.
  if (!StartWorkers(options, std::min(options.jobs, planned), workers)) return 2;
  Results results;
  CollectResults(options, planned, workers, results);
  CountLostWork(options, planned, workers, results);
  PrintSummary(options, results);
  const Tally& total = results.total;
  // The status is 0 for a run without findings, 1 when something was lost, crashed or violated,
  // and 2, above, when the run could not start.
  return total.lost == 0 && total.crashes == 0 && total.violations == 0 ? 0 : 1;
}
