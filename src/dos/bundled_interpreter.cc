#include "dos/bundled_interpreter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <initializer_list>

#include "run/text.h"

namespace {

// Only the user or root may have put it there: a program in a directory
// that anyone may write to, such as /tmp, may have anyone's doscmd beside it.
bool IsTrusted(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && (status.st_uid == 0 || status.st_uid == getuid()) &&
         (status.st_mode & S_IWOTH) == 0;
}

// The candidate below directory, when it and every directory on the way to it
// are trusted.
bool IsTrustedBelow(const std::string& directory, std::string_view relative) {
  if (!IsTrusted(directory)) return false;
  std::string path = directory;
  for (std::size_t start = 0; start < relative.size();) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    path += '/';
    path += relative.substr(start, end - start);
    if (!IsTrusted(path)) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::string BundledInterpreter() {
  char executable[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
  if (length > 0) {
    std::string directory(executable, static_cast<std::size_t>(length));
    directory.erase(directory.rfind('/'));
    std::string parent = directory.substr(0, directory.rfind('/'));
    if (IsTrustedBelow(parent, "libexec/ziplark/doscmd")) return parent + "/libexec/ziplark/doscmd";
    if (IsTrustedBelow(directory, "doscmd")) return directory + "/doscmd";
  }
  return ZIPLARK_LIBEXEC_DIR "/doscmd";
}

std::string LaunchPath(std::string_view programPath) {
  std::string bundled = BundledInterpreter();
  // The environment's value of an unset COMSPEC is the bundled path cut to 255.
  if (!programPath.empty() && programPath == Text<255>(bundled).View()) return bundled;
  return std::string(Text<79>(programPath).View());
}
