#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/fail_with.h"
#include "platform/file_ops.h"
#include "platform/paths.h"
#include "platform/posix/unique_fd.h"

extern char** environ;

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// A descriptor numbered above the standard ones. When the daemon runs with
// standard descriptors closed, a new pipe takes their numbers, and the
// child's dup2 onto 0, 1 and 2 would then clobber or close it.
bool aboveStandardDescriptors(UniqueFd& fd) {
  if (fd.get() > 2) return true;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return false;
  fd.reset(moved);
  return true;
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read.reset(fds[0]);
    write.reset(fds[1]);
    return aboveStandardDescriptors(read) && aboveStandardDescriptors(write);
  }
};

// argv / envp arrays, built before fork so that the child allocates nothing.
class CStringArray {
 public:
  void add(std::string s) { strings_.push_back(std::move(s)); }
  char** data() {
    pointers_.clear();
    for (std::string& s : strings_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
    return pointers_.data();
  }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

CStringArray buildArgv(const ProcessRequest& request) {
  CStringArray argv;
  argv.add(request.program);
  for (const std::string& a : request.arguments) argv.add(a);
  return argv;
}

CStringArray buildEnvironment(const ProcessRequest& request) {
  CStringArray env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [key, value] : request.environment) replaced = replaced || key == name;
    if (!replaced) env.add(std::string(entry));
  }
  for (const auto& [key, value] : request.environment) env.add(key + "=" + value);
  return env;
}

// Child side, between fork and exec: only async-signal-safe calls.

void resetSignals() {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGHUP}) sigaction(sig, &dfl, nullptr);
}

// Descriptors of the parent (table files, locks, sockets) must not live on in
// the started program.
void closeOnExecFrom(int lowest) {
#ifdef SYS_close_range
  constexpr unsigned kCloseRangeCloexec = 1U << 2;
  if (::syscall(SYS_close_range, static_cast<unsigned>(lowest), ~0U, kCloseRangeCloexec) == 0) return;
#endif
  struct rlimit lim {};
  int max = 4096;
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
    max = static_cast<int>(lim.rlim_cur < 65536 ? lim.rlim_cur : 65536);
  for (int fd = lowest; fd < max; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// What the child was doing when it failed before exec.
enum class StartStage : int { Prepare = 1, EnterDirectory = 2, Exec = 3 };

struct StartFailure {
  StartStage stage = StartStage::Prepare;
  int error = 0;  // 0: exec succeeded
};

[[noreturn]] void failChild(int reportFd, StartStage stage) {
  const StartFailure failure{stage, errno};
  [[maybe_unused]] ssize_t n = ::write(reportFd, &failure, sizeof failure);
  ::_exit(127);
}

// Reads what a child reports before exec; error 0 when exec succeeded (the
// pipe closed without data).
StartFailure readStartFailure(int fd) {
  StartFailure failure;
  size_t got = 0;
  while (got < sizeof failure) {
    const ssize_t n = ::read(fd, reinterpret_cast<char*>(&failure) + got, sizeof failure - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got != sizeof failure) return {};
  return failure;
}

// The reason of a failed start; the caller names the program.
std::string startFailureText(const StartFailure& failure, const char* workDir) {
  const std::string reason = systemErrorText(failure.error);
  if (failure.stage == StartStage::EnterDirectory && workDir != nullptr)
    return "cannot enter \"" + std::string(workDir) + "\": " + reason;
  return reason;
}

pid_t waitRetry(pid_t pid, int* status, int flags) {
  pid_t r;
  do {
    r = ::waitpid(pid, status, flags);
  } while (r < 0 && errno == EINTR);
  return r;
}

int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Waits for the end of pid until the deadline; true when it ended (status set).
bool waitUntil(pid_t pid, int* status, Clock::time_point deadline) {
#ifdef SYS_pidfd_open
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  const int pidfd = -1;
#endif
  if (pidfd >= 0) {
    UniqueFd guard(pidfd);
    for (;;) {
      pollfd p{pidfd, POLLIN, 0};
      const int r = ::poll(&p, 1, remainingMs(deadline));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      return waitRetry(pid, status, 0) == pid;
    }
  }
  // Kernels without pidfd: poll the child with growing pauses.
  useconds_t pause = 100;
  for (;;) {
    const pid_t r = waitRetry(pid, status, WNOHANG);
    if (r == pid) return true;
    if (r < 0) return false;
    if (Clock::now() >= deadline) return false;
    ::usleep(pause);
    if (pause < 20000) pause *= 2;
  }
}

void readAvailable(int fd, std::string& out, bool& eof) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      if (static_cast<size_t>(n) < sizeof buf) return;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    eof = true;
    return;
  }
}

// The write ends of the end pipes of the runs in progress: endCapturedRuns()
// writes a byte into each, which wakes the run's wait.
std::mutex runsMutex;
std::set<int> runEndPipes;

class RegisteredEndPipe {
 public:
  explicit RegisteredEndPipe(int writeFd) : fd_(writeFd) {
    const std::lock_guard lock(runsMutex);
    runEndPipes.insert(fd_);
  }
  ~RegisteredEndPipe() {
    const std::lock_guard lock(runsMutex);
    runEndPipes.erase(fd_);
  }
  RegisteredEndPipe(const RegisteredEndPipe&) = delete;
  RegisteredEndPipe& operator=(const RegisteredEndPipe&) = delete;

 private:
  int fd_;
};

// What every start prepares before fork, so that the child allocates
// nothing: the program checked against the absolute-path rule, its argv and
// environment, and the pipe on which the child reports a failure before exec.
struct PreparedStart {
  CStringArray argv;
  CStringArray envp;
  Pipe report;
  char** argvData = nullptr;
  char** envData = nullptr;
  const char* workDir = nullptr;

  bool prepare(const ProcessRequest& request, std::string* error) {
    if (const std::string refused = refusedProgramReason(request.program); !refused.empty())
      return failWith(error, refused);
    argv = buildArgv(request);
    envp = buildEnvironment(request);
    if (!report.open()) return failWith(error, systemErrorText(errno));
    argvData = argv.data();
    envData = envp.data();
    workDir = request.workingDirectory.empty() ? nullptr : request.workingDirectory.c_str();
    return true;
  }

  // Child side: standard input from input, standard output and error to
  // output (both /dev/null when -1), then exec; reports a failure on the
  // pipe and never returns.
  [[noreturn]] void exec(int input = -1, int output = -1) {
    resetSignals();
    if (workDir != nullptr && ::chdir(workDir) != 0)
      failChild(report.write.get(), StartStage::EnterDirectory);
    if (input < 0 || output < 0) {
      const int devNull = ::open("/dev/null", O_RDWR);
      if (devNull < 0) failChild(report.write.get(), StartStage::Prepare);
      if (input < 0) input = devNull;
      if (output < 0) output = devNull;
    }
    if (::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0)
      failChild(report.write.get(), StartStage::Prepare);
    closeOnExecFrom(3);
    ::execve(argvData[0], argvData, envData);
    failChild(report.write.get(), StartStage::Exec);
  }

  // Parent side, after fork: true when the program was executed, else false
  // with the reason.
  bool executed(std::string* error) {
    report.write.reset();
    const StartFailure failure = readStartFailure(report.read.get());
    if (failure.error == 0) return true;
    return failWith(error, startFailureText(failure, workDir));
  }
};

}  // namespace

CapturedRun runCaptured(const ProcessRequest& request, std::chrono::milliseconds timeout) {
  CapturedRun result;
  PreparedStart start;
  if (!start.prepare(request, &result.startError)) return result;
  Pipe input, output, end;
  if (!input.open() || !output.open() || !end.open()) {
    result.startError = systemErrorText(errno);
    return result;
  }
  ::fcntl(end.write.get(), F_SETFL, ::fcntl(end.write.get(), F_GETFL) | O_NONBLOCK);
  const RegisteredEndPipe endRequests(end.write.get());

  const pid_t pid = ::fork();
  if (pid < 0) {
    result.startError = systemErrorText(errno);
    return result;
  }
  if (pid == 0) {
    // New session: own process group (killed as a whole on timeout) and no
    // controlling terminal, so nothing can prompt on the user's terminal.
    ::setsid();
    start.exec(input.read.get(), output.write.get());
  }

  const auto deadline = Clock::now() + timeout;
  input.read.reset();
  input.write.reset();  // nothing is ever written: a read of standard input ends at once
  output.write.reset();
  if (!start.executed(&result.startError)) {
    int status = 0;
    waitRetry(pid, &status, 0);
    return result;
  }
  result.started = true;

  const int fd = output.read.get();
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  bool eof = false;
  bool endRequested = false;
  while (!eof) {
    pollfd p[2] = {{fd, POLLIN, 0}, {end.read.get(), POLLIN, 0}};
    const int r = ::poll(p, 2, remainingMs(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) break;  // time is up
    if (p[1].revents != 0) {
      endRequested = true;
      break;
    }
    readAvailable(fd, result.output, eof);
  }

  int status = 0;
  bool ended = !endRequested && eof && waitUntil(pid, &status, deadline);
  if (!ended) {
    result.timedOut = true;
    ::kill(-pid, SIGKILL);
    waitRetry(pid, &status, 0);
    // Keep what the killed group wrote last; a process that left the group may
    // still hold the pipe, so do not wait for it long.
    const auto drainEnd = Clock::now() + std::chrono::milliseconds(500);
    while (!eof) {
      pollfd p{fd, POLLIN, 0};
      const int r = ::poll(&p, 1, remainingMs(drainEnd));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      readAvailable(fd, result.output, eof);
    }
    return result;
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exitStatus = WEXITSTATUS(status);
  }
  return result;
}

void makeProcessMemoryPrivate() {
#ifdef __linux__
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

void endCapturedRuns() {
  const std::lock_guard lock(runsMutex);
  for (const int fd : runEndPipes) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
}

bool startDetached(const ProcessRequest& request, std::string* error) {
  PreparedStart start;
  if (!start.prepare(request, error)) return false;
  const pid_t middle = ::fork();
  if (middle < 0) return failWith(error, systemErrorText(errno));
  if (middle == 0) {
    // The middle process starts the program in a new session and ends at
    // once, so the program is adopted by init and never becomes our zombie.
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild < 0) failChild(start.report.write.get(), StartStage::Prepare);
    if (grandchild > 0) ::_exit(0);
    start.exec();
  }
  int status = 0;
  waitRetry(middle, &status, 0);
  return start.executed(error);
}

StartedProcess::~StartedProcess() = default;

bool StartedProcess::start(const ProcessRequest& request, std::string* error) {
  PreparedStart start;
  if (!start.prepare(request, error)) return false;
  const pid_t child = ::fork();
  if (child < 0) return failWith(error, systemErrorText(errno));
  if (child == 0) {
    ::setsid();  // its own session and process group, no controlling terminal
    start.exec();
  }
  if (!start.executed(error)) {
    int status = 0;
    waitRetry(child, &status, 0);
    return false;
  }
  id_ = child;
  ended_ = false;
  return true;
}

bool StartedProcess::isRunning() {
  if (id_ <= 0 || ended_) return false;
  int status = 0;
  const pid_t r = waitRetry(static_cast<pid_t>(id_), &status, WNOHANG);
  if (r == static_cast<pid_t>(id_) || r < 0) ended_ = true;
  return !ended_;
}

bool StartedProcess::kill(std::chrono::milliseconds bound) {
  if (!isRunning()) return true;
  const auto pid = static_cast<pid_t>(id_);
  ::kill(-pid, SIGKILL);  // its session's group: what it started goes too
  ::kill(pid, SIGKILL);
  int status = 0;
  if (waitUntil(pid, &status, Clock::now() + bound)) ended_ = true;
  return ended_;
}

ExecutableSearchRule executableSearchRule() {
  return ExecutableSearchRule{':', false, false, {""}};
}

LoginShellFallback loginShellFallback() {
  // git from a package or /usr/local has no shell beside it; any bash of the
  // system runs its commands.
  return LoginShellFallback{true, "/bin/bash"};
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string currentDirectory() {
  std::vector<char> buf(4096);
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return std::string(buf.data());
    if (errno != ERANGE) return {};
    buf.resize(buf.size() * 2);
  }
}

std::string executableFileName(std::string_view baseName) {
  return std::string(baseName);
}

}  // namespace platform
