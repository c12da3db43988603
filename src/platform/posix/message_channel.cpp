#include "platform/message_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/byte_order.h"
#include "platform/paths.h"
#include "platform/posix/unique_fd.h"
#include "platform/temp_dir.h"

namespace platform {

namespace {

// A message: type and payload length as 32-bit little-endian words, then the
// payload. The answer: one byte, 1 when the handler succeeded, else 0.
constexpr size_t kHeaderSize = 8;
constexpr uint32_t kMaxPayload = 16u << 20;
constexpr int kPeerTimeoutSeconds = 5;  // a connected peer that stalls is dropped

uint64_t fnv1a(const std::string& text) {
  uint64_t hash = 1469598103934665603ull;
  for (const unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

// The socket file of id: the identifier may be long and in any script, so
// the name is a hash of it.
std::string socketPath(const std::string& id, const std::string& channelDir, std::string* error) {
  const std::string dir = channelDir.empty() ? userRuntimeDir(error) : channelDir;
  if (dir.empty()) return {};
  static constexpr char hex[] = "0123456789abcdef";
  std::string name = "IPC_";
  const uint64_t hash = fnv1a(id);
  for (int shift = 60; shift >= 0; shift -= 4) name += hex[(hash >> shift) & 0xF];
  return joinPath(dir, name);
}

bool fillAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

bool peerIsThisUser(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
         credentials.uid == ::geteuid();
}

// The end of a client's wait; unbounded unless made with a timeout.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds timeout)
      : bounded_(timeout > std::chrono::milliseconds::zero()),
        at_(std::chrono::steady_clock::now() + timeout) {}
  bool bounded() const { return bounded_; }
  // Gives fd's blocking calls what is left as their send and receive
  // timeouts; false when nothing is left.
  bool arm(int fd) const {
    if (!bounded_) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(at_ - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    const timeval timeout{static_cast<time_t>(left / 1000000), static_cast<suseconds_t>(left % 1000000)};
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0 &&
           ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) == 0;
  }

 private:
  bool bounded_;
  std::chrono::steady_clock::time_point at_;
};

enum class Io { Done, Failed, TimedOut };

// A blocking call that ran out of its socket timeout fails with EAGAIN.
Io failure(int error) {
  return error == EAGAIN || error == EWOULDBLOCK ? Io::TimedOut : Io::Failed;
}

Io readExact(int fd, char* data, size_t size, const Deadline& deadline) {
  while (size > 0) {
    if (!deadline.arm(fd)) return Io::TimedOut;
    const ssize_t got = ::recv(fd, data, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failure(errno);
    if (got == 0) return Io::Failed;
    data += got;
    size -= static_cast<size_t>(got);
  }
  return Io::Done;
}

Io writeAll(int fd, const char* data, size_t size, const Deadline& deadline) {
  while (size > 0) {
    if (!deadline.arm(fd)) return Io::TimedOut;
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) return failure(errno);
    if (sent == 0) return Io::Failed;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return Io::Done;
}

// Connects *fd to the server of id, checked to belong to this user (Handled
// when it is); a server whose queue of connections stays full until the deadline
// counts as timed out.
SendResult connectTo(const std::string& id, const std::string& channelDir, const Deadline& deadline,
                     UniqueFd* fd, std::string* reason) {
  std::string error;
  const std::string path = socketPath(id, channelDir, &error);
  sockaddr_un address;
  if (path.empty() || !fillAddress(path, address)) {
    *reason =
        path.empty() ? "no private directory for the channel: " + error : "channel path too long: " + path;
    return SendResult::NoServer;
  }
  UniqueFd& socket = *fd;
  socket.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) {
    *reason = std::string("socket: ") + std::strerror(errno);
    return SendResult::Failed;
  }
  for (;;) {
    if (!deadline.arm(socket.get())) {
      *reason = "no connection to " + path + " within the time";
      return SendResult::TimedOut;
    }
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
    if (errno == EINTR) continue;
    // A full queue of connections waits as long as the send timeout allows.
    if (errno == EAGAIN) {
      *reason = "no connection to " + path + " within the time";
      return SendResult::TimedOut;
    }
    *reason = "cannot connect to " + path + ": " + std::strerror(errno);
    return SendResult::NoServer;
  }
  if (!peerIsThisUser(socket.get())) {
    *reason = path + " is served by another user";
    return SendResult::NoServer;
  }
  return SendResult::Handled;
}

}  // namespace

struct MessageServer::State {
  Handler handler;
  std::string path;
  ino_t inode = 0;
  UniqueFd listener;
  UniqueFd wakeRead;
  UniqueFd wakeWrite;
  std::atomic<bool> stopping{false};
  std::thread thread;

  void serve(int connection) const {
    if (!peerIsThisUser(connection)) return;
    const timeval timeout{kPeerTimeoutSeconds, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    const Deadline unbounded(kNoTimeout);  // the socket timeouts above bound each call
    char header[kHeaderSize];
    if (readExact(connection, header, sizeof header, unbounded) != Io::Done)
      return;  // a probe, or a peer that gave up
    const uint32_t type = getUInt32LE(header);
    const uint32_t length = getUInt32LE(header + 4);
    bool handled = false;
    if (length <= kMaxPayload) {
      std::string payload(length, '\0');
      if (readExact(connection, payload.data(), payload.size(), unbounded) == Io::Done) {
        try {
          handled = handler(type, payload);
        } catch (...) {
          handled = false;
        }
      }
    }
    const char answer = handled ? 1 : 0;
    writeAll(connection, &answer, 1, unbounded);
  }

  // Sleeps until a peer connects or stop() writes to the wake pipe.
  void run() {
    while (!stopping) {
      pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wakeRead.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) <= 0 || (fds[0].revents & POLLIN) == 0) continue;
      UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (connection.get() >= 0) serve(connection.get());
    }
  }
};

MessageServer::MessageServer() = default;

MessageServer::~MessageServer() {
  stop();
}

bool MessageServer::active() const {
  return state_ != nullptr;
}

void MessageServer::start(const std::string& id, Handler handler, const std::string& channelDir) {
  stop();
  auto state = std::make_unique<State>();
  state->handler = std::move(handler);
  std::string error;
  state->path = socketPath(id, channelDir, &error);
  if (state->path.empty()) throw EChannelError("no private directory for the channel: " + error);
  sockaddr_un address;
  if (!fillAddress(state->path, address)) throw EChannelError("channel path too long: " + state->path);

  state->listener.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (state->listener.get() < 0) throw EChannelError(std::string("socket: ") + std::strerror(errno));
  // A server that serves id already, or the file a crashed one left, gives
  // way to this one.
  ::unlink(state->path.c_str());
  if (::bind(state->listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(state->listener.get(), 16) != 0)
    throw EChannelError("cannot serve " + state->path + ": " + std::strerror(errno));
  struct stat info {};
  if (::stat(state->path.c_str(), &info) == 0) state->inode = info.st_ino;

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
    throw EChannelError(std::string("pipe: ") + std::strerror(errno));
  state->wakeRead.reset(pipeFds[0]);
  state->wakeWrite.reset(pipeFds[1]);

  State* raw = state.get();
  state->thread = std::thread([raw] { raw->run(); });
  state_ = std::move(state);
}

void MessageServer::stop() {
  if (!state_) return;
  state_->stopping = true;
  const char wake = 0;
  [[maybe_unused]] const ssize_t ignored = ::write(state_->wakeWrite.get(), &wake, 1);
  state_->thread.join();
  // Only our own socket file: a server that took id over keeps its own.
  struct stat info {};
  if (::stat(state_->path.c_str(), &info) == 0 && info.st_ino == state_->inode)
    ::unlink(state_->path.c_str());
  state_.reset();
}

bool messageServerExists(const std::string& id, const std::string& channelDir,
                         std::chrono::milliseconds timeout) {
  UniqueFd fd;
  std::string reason;
  return connectTo(id, channelDir, Deadline(timeout), &fd, &reason) == SendResult::Handled;
}

SendResult sendMessage(const std::string& id, uint32_t type, const std::string& payload,
                       const std::string& channelDir, std::chrono::milliseconds timeout,
                       std::string* reason) {
  std::string ignored;
  std::string& why = reason != nullptr ? *reason : ignored;
  const Deadline deadline(timeout);
  UniqueFd fd;
  const SendResult connected = connectTo(id, channelDir, deadline, &fd, &why);
  if (connected != SendResult::Handled) return connected;
  if (payload.size() > kMaxPayload) {
    why = "message too long: " + std::to_string(payload.size()) + " bytes";
    return SendResult::Failed;
  }
  std::string message;
  message.reserve(kHeaderSize + payload.size());
  appendUInt32LE(message, type);
  appendUInt32LE(message, static_cast<uint32_t>(payload.size()));
  message += payload;
  char answer = 0;
  Io io = writeAll(fd.get(), message.data(), message.size(), deadline);
  if (io == Io::Done) io = readExact(fd.get(), &answer, 1, deadline);
  if (io == Io::TimedOut) {
    why = "no answer within " + std::to_string(timeout.count()) + " ms";
    return SendResult::TimedOut;
  }
  if (io == Io::Failed) {
    why = "the connection ended without an answer";
    return SendResult::Failed;
  }
  if (answer != 1) {
    why = "the server did not handle the message";
    return SendResult::Failed;
  }
  return SendResult::Handled;
}

}  // namespace platform
