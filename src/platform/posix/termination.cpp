/*
 * Turns SIGTERM and SIGINT into bytes on a non-blocking pipe, so that a request is handled in
 * ordinary code and not inside a signal handler. install() creates the pipe, publishes its write
 * end in an atomic and then hooks the signals; takeRequest() drains the read end. The destructor
 * unhooks the signals before it withdraws and closes the descriptors.
 */
#include "platform/termination.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/file_ops.h"

namespace platform {

namespace {

// The write end of the installed object's pipe; the signal handler can reach
// nothing else.
std::atomic<int> signalPipeWrite{-1};

extern "C" void onTerminationSignal(int) {
  // write() may change errno, which the interrupted code could be about to read.
  const int savedErrno = errno;
  const int fd = signalPipeWrite.load();
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);  // a full pipe already signals
  }
  errno = savedErrno;
}

constexpr int kSignals[] = {SIGTERM, SIGINT};

}  // namespace

struct TerminationRequests::State {
  int readFd = -1;
  int writeFd = -1;
  bool installed = false;
  struct sigaction previous[std::size(kSignals)]{};
};

TerminationRequests::TerminationRequests() : state_(std::make_unique<State>()) {}

TerminationRequests::~TerminationRequests() {
  if (state_->installed) {
    for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &state_->previous[i], nullptr);
    signalPipeWrite.store(-1);
  }
  if (state_->readFd >= 0) ::close(state_->readFd);
  if (state_->writeFd >= 0) ::close(state_->writeFd);
}

bool TerminationRequests::install(std::string* error) {
  if (state_->installed) return true;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    if (error) *error = "pipe: " + systemErrorText(errno);
    return false;
  }
  int expected = -1;
  // Succeeds only while the slot holds -1, so a second object closes its own pipe and leaves the
  // first one's alone. The slot is filled before sigaction() so that the handler finds a
  // descriptor from its first call.
  if (!signalPipeWrite.compare_exchange_strong(expected, fds[1])) {
    ::close(fds[0]);
    ::close(fds[1]);
    if (error) *error = "termination requests are already being caught";
    return false;
  }
  state_->readFd = fds[0];
  state_->writeFd = fds[1];
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &action, &state_->previous[i]);
  state_->installed = true;
  return true;
}

void TerminationRequests::setNotify(std::function<void()>) {}

int TerminationRequests::notifyDescriptor() const {
  return state_->readFd;
}

bool TerminationRequests::takeRequest() {
  if (state_->readFd < 0) return false;
  bool any = false;
  char buffer[64];
  // Three signals leave three bytes but give one true; once the pipe is empty, the non-blocking
  // read fails and ends the loop.
  for (;;) {
    const ssize_t n = ::read(state_->readFd, buffer, sizeof buffer);
    if (n > 0) {
      any = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  return any;
}

}  // namespace platform
