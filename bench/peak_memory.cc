// SPDX-License-Identifier: MIT
// Peak resident memory of a program, for the benchmark; two uses:
//
//   peak_memory --into LOG PROGRAM ARGUMENTS...
//     runs the program and records its peak (the largest of its process
//     tree). The program starts from this small process: a fork would count
//     the peak of a big parent (the benchmark's Python) as the child's own.
//   peak_memory ARGUMENTS...  (as COMSPEC)
//     stands in for the command interpreter: records the caller's (ziplark's)
//     peak as it stands when the child run begins, runs the interpreter that
//     ZIPLARK_BENCH_INTERPRETER names with the same arguments and records the
//     interpreter's own peak, into the file ZIPLARK_BENCH_MEMORY_LOG names.
//
// Either way it ends as the program ended; the log gets one line per run,
// "<caller peak KiB> <program peak KiB>", the caller's 0 in the first use.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The caller's high-water mark of resident memory, in KiB; 0 when unknown.
long CallerPeakKib() {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(getppid()));
  std::FILE* status = std::fopen(path, "r");
  if (status == nullptr) return 0;
  long peak = 0;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) peak = std::strtol(line + 6, nullptr, 10);
  }
  std::fclose(status);
  return peak;
}

void AppendToLog(const char* logPath, long callerKib, long childKib) {
  const int log = open(logPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (log < 0) return;
  char line[64];
  const int length = std::snprintf(line, sizeof line, "%ld %ld\n", callerKib, childKib);
  if (length > 0 && write(log, line, static_cast<std::size_t>(length)) < 0) std::perror("log");
  close(log);
}

}  // namespace

int main(int argc, char** argv) {
  const bool standIn = argc < 4 || std::strcmp(argv[1], "--into") != 0;
  const char* logPath = standIn ? std::getenv("ZIPLARK_BENCH_MEMORY_LOG") : argv[2];
  const char* interpreter = std::getenv("ZIPLARK_BENCH_INTERPRETER");
  if (logPath == nullptr || argc < 1 || (standIn && interpreter == nullptr)) return 127;
  const long callerKib = standIn ? CallerPeakKib() : 0;

  const pid_t child = fork();
  if (child < 0) return 127;
  if (child == 0) {
    if (standIn) {
      argv[0] = const_cast<char*>(interpreter);
      execv(interpreter, argv);
    } else {
      execvp(argv[3], argv + 3);
    }
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 127;
  }
  AppendToLog(logPath, callerKib, usage.ru_maxrss);
  if (WIFSIGNALED(status)) {
    signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}
