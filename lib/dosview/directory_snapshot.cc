// SPDX-License-Identifier: MIT
#include "dosview/directory_snapshot.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "dosview/descriptor_info.h"
#include "dosview/handed_on_record.h"
#include "dosview/sealed_memory_file.h"

namespace {

constexpr const char* DirectorySnapshotVariable = "ZIPLARK_DIRECTORY_SNAPSHOT";
constexpr std::string_view Format = "ziplark directory snapshot 1";

constexpr std::uint32_t NameChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint32_t WatchedEvents = NameChanges | IN_DELETE_SELF | IN_MOVE_SELF;

struct DirectorySnapshot {
  int watch = -1;       // the inotify descriptor, the run's alone
  int watchNumber = 0;  // the directory's watch in it
  dev_t device = 0;
  ino_t inode = 0;
  std::vector<std::string> names;  // sorted by bytes
  bool taken = false;              // the names hold a reading made under the watch
  bool owned = false;              // this process started the watch and reads its events
  int handedOn = -1;               // the memory file of the names as last handed on
  // What the programs the run starts ask whether a change is waiting: an
  // epoll instance over the watch and a pidfd of the run, ready while a
  // change waits or once the run has ended. They can ask it, but take
  // nothing from it, so no program on the way can hide a change from the
  // next one. Each keeps the pidfd open, which keeps it in the instance.
  int readiness = -1;
  int runDescriptor = -1;
  // The names are current while this memory file holds their generation,
  // which the run alone can write: a program started earlier and still
  // running then knows its names are old.
  int currency = -1;
  std::uint64_t* currencyCounter = nullptr;  // the run's writable mapping of it
  std::uint64_t generation = 0;
};

std::optional<DirectorySnapshot> snapshot;
bool handedOnChecked = false;

// inotify tells of the changes made through this kernel alone: on a network
// or cluster file system (NFS, CIFS), through FUSE, or on an overlay, whose
// layers change beneath it, others change a directory unseen. Only local file
// systems whose every change passes through here are trusted, and not an
// encrypted directory, which shows other names once its key comes or goes.
bool SeesEveryChange(int directoryDescriptor) {
  constexpr std::array<unsigned long, 5> LocalFileSystems = {
      EXT4_SUPER_MAGIC, XFS_SUPER_MAGIC, BTRFS_SUPER_MAGIC, TMPFS_MAGIC, F2FS_SUPER_MAGIC};
  struct statfs fileSystem;
  if (fstatfs(directoryDescriptor, &fileSystem) != 0 ||
      std::find(LocalFileSystems.begin(), LocalFileSystems.end(),
                static_cast<unsigned long>(fileSystem.f_type)) == LocalFileSystems.end()) {
    return false;
  }
  struct statx status;
  return statx(directoryDescriptor, "", AT_EMPTY_PATH, 0, &status) == 0 &&
         (status.stx_attributes & STATX_ATTR_ENCRYPTED) == 0;
}

// A program still running with the names handed on last is told they are
// old, as the watch that would tell it so goes.
void EndSnapshot() {
  if (snapshot && snapshot->owned) {
    *snapshot->currencyCounter = snapshot->generation + 1;
    munmap(snapshot->currencyCounter, sizeof(std::uint64_t));
    close(snapshot->watch);
    if (snapshot->handedOn >= 0) close(snapshot->handedOn);
    close(snapshot->readiness);
    close(snapshot->runDescriptor);
    close(snapshot->currency);
    unsetenv(DirectorySnapshotVariable);
  }
  snapshot.reset();
}

// One change to the names, in the order it came. False when the names cannot
// follow it: anything but a name that comes or goes, a name that comes while
// held or goes while not (a rename over a name, two names exchanged, or a
// change during the run's own reading that the reading already shows).
bool Follow(std::uint32_t mask, std::string_view name, std::vector<std::string>& names) {
  const std::uint32_t change = mask & ~IN_ISDIR;
  const auto at = std::lower_bound(names.begin(), names.end(), name);
  const bool held = at != names.end() && *at == name;
  if ((change == IN_CREATE || change == IN_MOVED_TO) && !held && !name.empty()) {
    names.emplace(at, name);
    return true;
  }
  if ((change == IN_DELETE || change == IN_MOVED_FROM) && held) {
    names.erase(at);
    return true;
  }
  return false;
}

// Takes the events waiting now into the names; false when one cannot be
// followed, an overflow of the queue and the end of the watch among them.
// The names handed on are old from before the first event is taken, as a
// program still running with them takes an empty queue for none.
bool FollowChanges(DirectorySnapshot& owned) {
  int waiting = 0;
  if (ioctl(owned.watch, FIONREAD, &waiting) != 0) return false;
  if (waiting == 0) return true;
  *owned.currencyCounter = ++owned.generation;
  alignas(inotify_event) char buffer[1 << 16];
  // What the count told of is taken; a change behind it waits for the next
  // look, and the programs started meanwhile see it waiting.
  for (std::size_t taken = 0; taken < static_cast<std::size_t>(waiting);) {
    const ssize_t got = read(owned.watch, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno == EAGAIN;
    if (got == 0) return false;
    taken += static_cast<std::size_t>(got);
    for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(got);) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      const char* name = buffer + at + sizeof event;
      if (event.wd != owned.watchNumber ||
          !Follow(event.mask, std::string_view(name, strnlen(name, event.len)), owned.names)) {
        return false;
      }
      at += sizeof event + event.len;
    }
    if (owned.handedOn >= 0) close(owned.handedOn);
    owned.handedOn = -1;
  }
  return true;
}

// The numbers after the directory's: the descriptors of the readiness, of
// the watch (as the run numbers it), of the run's pidfd and of the
// currency, the run's process id and the generation; the fields are the
// names.
enum HandedOnNumber { Readiness, Watch, RunDescriptor, Run, Currency, Generation, NumberCount };

HandedOnRecord RecordOf(const DirectorySnapshot& taken) {
  HandedOnRecord record{taken.device, taken.inode, std::vector<std::uint64_t>(NumberCount),
                        taken.names};
  record.numbers[Readiness] = static_cast<std::uint64_t>(taken.readiness);
  record.numbers[Watch] = static_cast<std::uint64_t>(taken.watch);
  record.numbers[RunDescriptor] = static_cast<std::uint64_t>(taken.runDescriptor);
  record.numbers[Run] = static_cast<std::uint64_t>(getpid());
  record.numbers[Currency] = static_cast<std::uint64_t>(taken.currency);
  record.numbers[Generation] = taken.generation;
  return record;
}

// Only the run's own readiness counts, as a descriptor's number may name
// anything by now: the kernel's account of it lists the run's watch and its
// pidfd, by the run's numbers, and nothing else; and this program's
// descriptor of that number is a pidfd of the run.
bool IsReadinessOf(int readiness, int watch, int runDescriptor, pid_t run) {
  std::string epoll;
  std::string pidfd;
  if (!ReadDescriptorInfo(readiness, epoll) || !ReadDescriptorInfo(runDescriptor, pidfd) ||
      pidfd.find("\nPid:\t" + std::to_string(run) + "\n") == std::string::npos) {
    return false;
  }
  std::vector<int> listed;
  for (std::size_t at = epoll.find("tfd:"); at != std::string::npos;
       at = epoll.find("tfd:", at + 1)) {
    int descriptor = -1;
    if (std::sscanf(epoll.c_str() + at, "tfd: %d", &descriptor) != 1) return false;
    listed.push_back(descriptor);
  }
  std::sort(listed.begin(), listed.end());
  return listed == std::vector<int>{std::min(watch, runDescriptor), std::max(watch, runDescriptor)};
}

// A descriptor or a process id, as only a number that fits one can be.
bool FitsInt(std::uint64_t number) {
  return number <= static_cast<std::uint64_t>(std::numeric_limits<int>::max());
}

std::optional<DirectorySnapshot> ReadHandedOn() {
  std::optional<HandedOnRecord> record =
      ReadHandedOnRecord(DirectorySnapshotVariable, Format, NumberCount);
  if (!record ||
      !std::all_of(record->numbers.begin(), record->numbers.begin() + Generation, FitsInt)) {
    return std::nullopt;
  }
  const std::vector<std::uint64_t>& numbers = record->numbers;
  DirectorySnapshot handedOn;
  handedOn.device = record->device;
  handedOn.inode = record->inode;
  handedOn.readiness = static_cast<int>(numbers[Readiness]);
  handedOn.runDescriptor = static_cast<int>(numbers[RunDescriptor]);
  handedOn.currency = static_cast<int>(numbers[Currency]);
  handedOn.generation = numbers[Generation];
  if (!IsReadinessOf(handedOn.readiness, static_cast<int>(numbers[Watch]), handedOn.runDescriptor,
                     static_cast<pid_t>(numbers[Run])) ||
      !IsSealedMemoryFile(handedOn.currency, MemorySeal::Counter)) {
    return std::nullopt;
  }
  handedOn.names = std::move(record->fields);
  handedOn.taken = true;
  return handedOn;
}

// A program's names are current while nothing in the run's readiness is
// ready and the run has taken in no change since it handed them on.
bool IsCurrent(const DirectorySnapshot& handedOn) {
  epoll_event ready;
  std::uint64_t generation = 0;
  return epoll_wait(handedOn.readiness, &ready, 1, 0) == 0 &&
         pread(handedOn.currency, &generation, sizeof generation, 0) == sizeof generation &&
         generation == handedOn.generation;
}

}  // namespace

void WatchDirectory(int directoryDescriptor) {
  handedOnChecked = true;
  EndSnapshot();
  unsetenv(DirectorySnapshotVariable);
  struct stat status;
  if (!SeesEveryChange(directoryDescriptor) || fstat(directoryDescriptor, &status) != 0) return;
  DirectorySnapshot watched;
  watched.watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  const std::string path = "/proc/self/fd/" + std::to_string(directoryDescriptor);
  watched.watchNumber = watched.watch < 0 ? -1
                                          : inotify_add_watch(watched.watch, path.c_str(),
                                                              WatchedEvents | IN_ONLYDIR);
  watched.readiness = AboveShellDescriptors(epoll_create1(0));
  watched.runDescriptor =
      AboveShellDescriptors(static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0)));
  watched.currencyCounter = CounterMemoryFile("ziplark-directory-generation", watched.currency);
  epoll_event watchReady{};
  watchReady.events = EPOLLIN;
  epoll_event runEnded = watchReady;
  if (watched.watchNumber < 0 || watched.readiness < 0 || watched.runDescriptor < 0 ||
      watched.currencyCounter == nullptr ||
      epoll_ctl(watched.readiness, EPOLL_CTL_ADD, watched.watch, &watchReady) != 0 ||
      epoll_ctl(watched.readiness, EPOLL_CTL_ADD, watched.runDescriptor, &runEnded) != 0) {
    for (const int descriptor :
         {watched.watch, watched.readiness, watched.runDescriptor, watched.currency}) {
      if (descriptor >= 0) close(descriptor);
    }
    if (watched.currencyCounter != nullptr) munmap(watched.currencyCounter, sizeof(std::uint64_t));
    return;
  }
  watched.device = status.st_dev;
  watched.inode = status.st_ino;
  watched.owned = true;
  snapshot = std::move(watched);
}

void TakeDirectorySnapshot(const std::vector<std::string>& names) {
  if (!snapshot || !snapshot->owned || snapshot->taken) return;
  snapshot->names = names;
  std::sort(snapshot->names.begin(), snapshot->names.end());
  snapshot->taken = true;
}

void HandOnDirectorySnapshot() {
  if (!snapshot || !snapshot->owned || !snapshot->taken) return;
  if (!FollowChanges(*snapshot)) {
    EndSnapshot();
    return;
  }
  if (snapshot->handedOn >= 0) return;
  snapshot->handedOn = HandOnRecord(DirectorySnapshotVariable, "ziplark-directory-snapshot", Format,
                                    RecordOf(*snapshot));
}

const std::vector<std::string>* DirectorySnapshotOf(int directoryDescriptor) {
  if (!handedOnChecked) {
    handedOnChecked = true;
    snapshot = ReadHandedOn();
  }
  if (!snapshot || !snapshot->taken) return nullptr;
  if (snapshot->owned && !FollowChanges(*snapshot)) {
    EndSnapshot();
    return nullptr;
  }
  struct stat status;
  if (fstat(directoryDescriptor, &status) != 0 || status.st_dev != snapshot->device ||
      status.st_ino != snapshot->inode || (!snapshot->owned && !IsCurrent(*snapshot))) {
    return nullptr;
  }
  return &snapshot->names;
}
