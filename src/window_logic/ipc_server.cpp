/*
 * Passes control messages from the channel's listening thread to the owner's thread, and sends
 * confirmations to another server. Activate registers handOver as the server's callback; handOver
 * blocks the listening thread until the stored handler has run on the owner's thread, and its bool
 * goes back to the server as the outcome. Deactivate belongs on the owner's thread. ReplyOK uses
 * none of the class's state.
 */
#include "window_logic/ipc_server.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "app_def/app_def.h"
#include "bkup_plan/owner_thread_calls.h"
#include "window_logic/error_text.h"

TIpcServer::TIpcServer(TOwnerThreadCalls& calls) : calls_(calls) {}

TIpcServer::~TIpcServer() {
  Deactivate();
}

void TIpcServer::Activate(const std::string& serverId, MessageHandler onMessage,
                          const std::string& channelDir) {
  // A running server is ended first, so its listening thread cannot use onMessage_ while it is
  // replaced.
  Deactivate();
  onMessage_ = std::move(onMessage);
  try {
    server_.start(
        serverId, [this](uint32_t, const std::string& payload) { return handOver(payload); }, channelDir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "maintd: control channel: %s\n", e.what());
    throw EIpcError("IPC thread failure.");
  }
}

void TIpcServer::Deactivate() {
  if (!server_.active()) return;
  // A request waiting for the owner's thread, which is this one, is
  // answered as failed, so that the listening thread can end.
  calls_.Close();
  server_.stop();
  // The calls object belongs to the owner and outlives this stop; left closed, it would refuse
  // requests after a later Activate.
  calls_.Open();
}

bool TIpcServer::handOver(const std::string& payload) {
  // Every payload is read as text, whatever its type.
  try {
    // Capturing payload by reference relies on Call blocking until the handler is done.
    return calls_.Call([this, &payload] { onMessage_(payload); });
  } catch (...) {
    std::fprintf(stderr, "maintd: control request failed: %s\n", CurrentExceptionText().c_str());
  }
  return false;
}

std::string ReplyOK(const std::string& channelDir, const std::string& replyServerId) {
  const std::string id = replyServerId.empty() ? std::string(ReplyServerID) : replyServerId;
  const std::string timedOut = "no answer within " + std::to_string(kReplyTimeout.count()) + " s";
  // One bound for the look-up and the message together.
  const auto deadline = std::chrono::steady_clock::now() + kReplyTimeout;
  const auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  };
  if (!platform::messageServerExists(id, channelDir, left())) return {};
  // If the look-up took 4.9 of the 5 seconds, the message gets about 100 ms; with nothing left it
  // is not sent.
  const std::chrono::milliseconds remaining = left();
  if (remaining <= std::chrono::milliseconds::zero()) return timedOut;
  std::string reason;
  switch (platform::sendMessage(id, platform::kTextMessage, "rsp:OK", channelDir, remaining, &reason)) {
    case platform::SendResult::Handled:
      return {};
    case platform::SendResult::NoServer:  // it ended meanwhile
      return "IPCS_OUT: Server with ID " + id + " is not active.";
    case platform::SendResult::TimedOut:
      return timedOut;
    case platform::SendResult::Failed:
      break;
  }
  return reason;
}
