#pragma once

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/message_channel.h"

class TOwnerThreadCalls;

// A failure of the control channel, with the message the user sees.
class EIpcError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The receiving end of the control channel. Its listening thread hands every
// message to the owner's thread through its calls and waits until the
// handler there has finished, so requests are handled one at a time, in
// order, and a sender learns the outcome of the whole request.
class TIpcServer {
 public:
  // Runs on the owner's thread with the message's payload as text; an
  // exception makes the sender's call fail.
  using MessageHandler = std::function<void(const std::string& text)>;

  // calls: the owner thread's; they must outlive the server's activity.
  explicit TIpcServer(TOwnerThreadCalls& calls);
  ~TIpcServer();  // Deactivate()
  TIpcServer(const TIpcServer&) = delete;
  TIpcServer& operator=(const TIpcServer&) = delete;

  // channelDir: "" for the user's runtime directory. Throws
  // EIpcError("IPC thread failure.") when the server cannot start.
  void Activate(const std::string& serverId, MessageHandler onMessage, const std::string& channelDir = {});
  // Stops the listening thread; a message waiting for the owner's thread is
  // answered as failed.
  void Deactivate();
  bool Active() const { return server_.active(); }

 private:
  bool handOver(const std::string& payload);

  TOwnerThreadCalls& calls_;
  MessageHandler onMessage_;
  platform::MessageServer server_;
};

// How long a confirmation may take, connecting included: a reply server
// that hangs must not keep the window's thread for longer.
inline constexpr std::chrono::seconds kReplyTimeout(5);

// Sends "rsp:OK" to the companion program's reply server (replyServerId,
// ReplyServerID by default) and waits until it took it, at most
// kReplyTimeout. Returns "" when it was taken or when that server does not
// exist, else the reason it was given up ("IPCS_OUT: Server with ID … is
// not active." when it ended meanwhile); never throws for a failed delivery.
std::string ReplyOK(const std::string& channelDir = {}, const std::string& replyServerId = {});
