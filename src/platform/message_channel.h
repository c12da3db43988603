#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace platform {

// A named message channel between processes of the same user: a server
// under an identifier receives typed byte messages on a listening thread of
// its own, one at a time; a sender waits until the server's handler has
// returned and learns whether it succeeded.
//
// POSIX: a Unix stream socket in the user's runtime directory; a connection
// from a process of another user is refused before anything is read.

inline constexpr uint32_t kTextMessage = 1;

class EChannelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class MessageServer {
 public:
  // Called on the listening thread with the message's type and payload;
  // true tells the sender it was handled. An exception counts as false.
  using Handler = std::function<bool(uint32_t type, const std::string& payload)>;

  MessageServer();
  ~MessageServer();  // stop()
  MessageServer(const MessageServer&) = delete;
  MessageServer& operator=(const MessageServer&) = delete;

  // Starts serving id (a server already serving id elsewhere is taken over)
  // and returns when the listening thread is ready. channelDir: where the
  // channel lives, "" for the user's runtime directory. Throws
  // EChannelError with a text of its own when the server cannot start.
  void start(const std::string& id, Handler handler, const std::string& channelDir = {});
  // Ends the listening thread (woken at once, or as soon as the handler in
  // progress has returned) and removes the channel; nothing when not active.
  void stop();
  bool active() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

enum class SendResult {
  NoServer,  // no server serves id
  Failed,    // the server did not take the message or its handler failed
  TimedOut,  // the server did not answer within the bound
  Handled,   // the handler returned true
};

// No bound on the wait for a server's answer.
inline constexpr std::chrono::milliseconds kNoTimeout{0};

// True when a server serves id; a server that does not take the connection
// within timeout counts as none.
bool messageServerExists(const std::string& id, const std::string& channelDir = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Sends one message to the server of id and waits for its handler's result,
// at most timeout (connecting included) unless that is kNoTimeout. Anything
// but Handled leaves a reason in *reason when given.
SendResult sendMessage(const std::string& id, uint32_t type, const std::string& payload,
                       const std::string& channelDir = {}, std::chrono::milliseconds timeout = kNoTimeout,
                       std::string* reason = nullptr);

}  // namespace platform
