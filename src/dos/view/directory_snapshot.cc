#include "dos/view/directory_snapshot.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "dos/view/sealed_memory_file.h"

namespace {

constexpr const char* DirectorySnapshotVariable = "ZIPLARK_DIRECTORY_SNAPSHOT";
constexpr std::string_view FormatLine = "ziplark directory snapshot 1\n";

constexpr std::uint32_t NameChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint32_t WatchedEvents = NameChanges | IN_DELETE_SELF | IN_MOVE_SELF;

struct DirectorySnapshot {
  int watch = -1;       // the inotify descriptor
  int watchNumber = 0;  // the directory's watch in it
  dev_t device = 0;
  ino_t inode = 0;
  std::vector<std::string> names;  // sorted by bytes
  bool taken = false;              // the names hold a reading made under the watch
  bool owned = false;              // this process started the watch and reads its events
  int handedOn = -1;               // the memory file of the names as last handed on
  // The names are current while this memory file holds their generation: a
  // program started earlier and still running then knows its names are old.
  int currency = -1;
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

void EndSnapshot() {
  if (snapshot && snapshot->owned) {
    close(snapshot->watch);
    if (snapshot->handedOn >= 0) close(snapshot->handedOn);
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

// Takes every waiting event into the names; false when one cannot be
// followed, an overflow of the queue and the end of the watch among them.
// The names handed on are old from before the first event is taken, as a
// program still running with them takes an empty queue for none.
bool FollowChanges(DirectorySnapshot& owned) {
  int waiting = 0;
  if (ioctl(owned.watch, FIONREAD, &waiting) != 0) return false;
  if (waiting == 0) return true;
  ++owned.generation;
  if (pwrite(owned.currency, &owned.generation, sizeof owned.generation, 0) !=
      sizeof owned.generation) {
    return false;
  }
  alignas(inotify_event) char buffer[1 << 16];
  for (;;) {
    const ssize_t got = read(owned.watch, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno == EAGAIN;
    if (got == 0) return false;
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
}

// The format: the format line, "device inode watch currency generation\n"
// with the descriptors of the watch and of the currency, then every name
// ended by a zero byte.
std::string Serialized(const DirectorySnapshot& taken) {
  std::string text(FormatLine);
  text += std::to_string(taken.device) + " " + std::to_string(taken.inode) + " " +
          std::to_string(taken.watch) + " " + std::to_string(taken.currency) + " " +
          std::to_string(taken.generation) + "\n";
  for (const std::string& name : taken.names) {
    text += name;
    text += '\0';
  }
  return text;
}

// Only the run's own watch counts, as a descriptor's number may name anything
// by now: the kernel's account of it names the one directory it watches, and
// what for. Its device is in the kernel's form, 20 bits of minor number.
bool IsWatchOf(int watch, dev_t device, ino_t inode) {
  const std::string path = "/proc/self/fdinfo/" + std::to_string(watch);
  const int info = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (info < 0) return false;
  char text[4096];
  const ssize_t got = read(info, text, sizeof text - 1);
  close(info);
  if (got <= 0) return false;
  text[got] = '\0';
  const char* line = std::strstr(text, "inotify wd:");
  if (line == nullptr || std::strstr(line + 1, "inotify wd:") != nullptr) return false;
  unsigned long watchedInode = 0;
  unsigned watchedDevice = 0;
  unsigned mask = 0;
  if (std::sscanf(line, "inotify wd:%*x ino:%lx sdev:%x mask:%x", &watchedInode, &watchedDevice,
                  &mask) != 3) {
    return false;
  }
  return watchedInode == inode && watchedDevice >> 20 == major(device) &&
         (watchedDevice & 0xFFFFF) == minor(device) && (mask & WatchedEvents) == WatchedEvents;
}

std::optional<DirectorySnapshot> ReadHandedOn() {
  std::string text;
  if (!ReadHandedOnMemoryFile(DirectorySnapshotVariable, text) || !text.starts_with(FormatLine)) {
    return std::nullopt;
  }
  std::string_view rest(text);
  rest.remove_prefix(FormatLine.size());
  const std::size_t lineEnd = rest.find('\n');
  if (lineEnd == std::string_view::npos) return std::nullopt;
  const std::string identity(rest.substr(0, lineEnd));
  rest.remove_prefix(lineEnd + 1);
  unsigned long long device = 0;
  unsigned long long inode = 0;
  unsigned long long generation = 0;
  DirectorySnapshot handedOn;
  if (std::sscanf(identity.c_str(), "%llu %llu %d %d %llu", &device, &inode, &handedOn.watch,
                  &handedOn.currency, &generation) != 5) {
    return std::nullopt;
  }
  handedOn.device = static_cast<dev_t>(device);
  handedOn.inode = static_cast<ino_t>(inode);
  handedOn.generation = generation;
  if (!IsWatchOf(handedOn.watch, handedOn.device, handedOn.inode) ||
      !IsSealedMemoryFile(handedOn.currency, MemorySeal::Size)) {
    return std::nullopt;
  }
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    handedOn.names.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  handedOn.taken = true;
  return handedOn;
}

}  // namespace

void WatchDirectory(int directoryDescriptor) {
  handedOnChecked = true;
  EndSnapshot();
  unsetenv(DirectorySnapshotVariable);
  struct stat status;
  if (!SeesEveryChange(directoryDescriptor) || fstat(directoryDescriptor, &status) != 0) return;
  // Not closed on exec: the programs the run starts ask it.
  const int watch = inotify_init1(IN_NONBLOCK);
  if (watch < 0) return;
  const std::string path = "/proc/self/fd/" + std::to_string(directoryDescriptor);
  const int watchNumber = inotify_add_watch(watch, path.c_str(), WatchedEvents | IN_ONLYDIR);
  const int currency = SealedMemoryFile("ziplark-directory-generation",
                                        std::string(sizeof(std::uint64_t), '\0'), MemorySeal::Size);
  if (watchNumber < 0 || currency < 0) {
    close(watch);
    if (currency >= 0) close(currency);
    return;
  }
  snapshot.emplace();
  snapshot->currency = currency;
  snapshot->watch = watch;
  snapshot->watchNumber = watchNumber;
  snapshot->device = status.st_dev;
  snapshot->inode = status.st_ino;
  snapshot->owned = true;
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
  snapshot->handedOn = SealedMemoryFile("ziplark-directory-snapshot", Serialized(*snapshot));
  if (snapshot->handedOn >= 0) {
    setenv(DirectorySnapshotVariable, std::to_string(snapshot->handedOn).c_str(), 1);
  } else {
    unsetenv(DirectorySnapshotVariable);
  }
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
  int waiting = -1;
  std::uint64_t generation = 0;
  if (fstat(directoryDescriptor, &status) != 0 || status.st_dev != snapshot->device ||
      status.st_ino != snapshot->inode || ioctl(snapshot->watch, FIONREAD, &waiting) != 0 ||
      waiting != 0 ||
      pread(snapshot->currency, &generation, sizeof generation, 0) != sizeof generation ||
      generation != snapshot->generation) {
    return nullptr;
  }
  return &snapshot->names;
}
