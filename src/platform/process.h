#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/paths.h"

namespace platform {

// What to start. The program is an absolute path (it is not searched for;
// runCaptured, startDetached and StartedProcess::start refuse any other).
struct ProcessRequest {
  std::string program;
  // Arguments after the program name, each handed over as one argument.
  std::vector<std::string> arguments;
  // The whole command line, for platforms whose programs receive a single
  // command line (Windows); the caller builds it with that platform's quoting
  // rule. When empty there, the platform quotes program and arguments by its
  // standard rule. Ignored where arguments are passed as a vector.
  std::string commandLine;
  // Working directory of the new process; empty keeps the caller's.
  std::string workingDirectory;
  // Variables set (or replaced) in the new process's copy of the environment.
  std::vector<std::pair<std::string, std::string>> environment;
};

// Why program is not started, "" when it may be: only a path that names one
// file wherever the caller runs is started; a relative one could find a file
// that someone else put there. Every start applies it first.
inline std::string refusedProgramReason(const std::string& program) {
  if (isAbsolutePath(program)) return {};
  return "\"" + program + "\" is not an absolute path; only absolute paths are started";
}

struct CapturedRun {
  bool started = false;    // the program was started
  bool exited = false;     // it ended by itself (not killed, not timed out)
  int exitStatus = -1;     // its exit status when exited
  bool timedOut = false;   // it was ended because the time bound passed
  std::string output;      // standard output and standard error, as read
  std::string startError;  // why the start failed, when !started
};

// Runs the program with standard error joined into standard output, standard
// input a pipe that is never written to, and its window hidden, and reads the
// output until the program has ended. The program runs in a group of its own
// (on POSIX a new session, so it has no controlling terminal either); when it
// has not ended within the time bound, the whole group is killed and what was
// read so far is returned. Never throws for a failed start.
CapturedRun runCaptured(const ProcessRequest& request, std::chrono::milliseconds timeout);

// Ends every runCaptured in progress in this process, from any thread, as if
// its time bound had passed: the program's group is killed and the call
// returns with timedOut and what was read. Runs started later are not
// affected.
void endCapturedRuns();

// Starts the program detached from the caller (no console, no controlling
// terminal, own session), does not wait for it and leaves no process to reap.
// Returns false with the reason in *error when it could not be started
// (missing program, not executable, ...).
bool startDetached(const ProcessRequest& request, std::string* error);

// Keeps other processes of the same user from reading this process's memory
// (Linux: not dumpable, so no core file, no ptrace attach and no
// /proc/PID/mem for others). Does nothing where the system already keeps a
// process's memory to itself.
void makeProcessMemoryPrivate();

// A program started like startDetached whose starter keeps hold of it: it
// can ask whether the program still runs and end it. Dropping the object
// leaves a running program alone; it goes on by itself.
class StartedProcess {
 public:
  StartedProcess() = default;
  ~StartedProcess();
  StartedProcess(const StartedProcess&) = delete;
  StartedProcess& operator=(const StartedProcess&) = delete;

  // False with the reason when the program cannot be started.
  bool start(const ProcessRequest& request, std::string* error);
  // The process identifier, -1 before a start.
  int64_t id() const { return id_; }
  // True until the program has ended.
  bool isRunning();
  // Ends the program at once (on POSIX with the processes of its session)
  // and waits up to bound for its end; true when it has ended.
  bool kill(std::chrono::milliseconds bound);

 private:
  int64_t id_ = -1;
  void* handle_ = nullptr;  // Windows: the process handle
  bool ended_ = false;
};

// How the platform searches for a program by name.
struct ExecutableSearchRule {
  char listSeparator;                 // between the entries of PATH
  bool currentDirectoryFirst;         // the current directory before PATH
  bool removeQuotes;                  // double quotes inside an entry are dropped
  std::vector<std::string> suffixes;  // tried in this order, "" is the name unchanged
};
ExecutableSearchRule executableSearchRule();

// Where the login shell for git commands is looked for when the git
// installation holds none of its own.
struct LoginShellFallback {
  bool searchPath;         // "bash" found on the search path may be used
  std::string lastResort;  // used when nothing else is found; "" for none
};
LoginShellFallback loginShellFallback();

// True for an existing file that may be run.
bool isExecutableFile(const std::string& path);

// The process's current directory, "" when it cannot be told.
std::string currentDirectory();

// The file name of a program on this platform ("bash" -> "bash.exe" on Windows).
std::string executableFileName(std::string_view baseName);

}  // namespace platform
