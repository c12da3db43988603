/*
 * Receives control messages on a listening thread and has them handled on the thread this QObject
 * lives in. handOver() queues the handler there and waits on a shared Handover for the outcome,
 * which becomes the answer to the server. Deactivate() breaks that wait, and ReplyOK() sends a
 * confirmation the other way, to the reply server.
 */
#include "daemon_main/control_channel.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

#include "app_def/app_def.h"

namespace {

// The meeting point of the listening thread and the owner's thread for one
// message. Shared, so that either side may be gone first.
struct Handover {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  bool handled = false;
  std::string error;
};

}  // namespace

TIpcServer::TIpcServer(QObject* parent) : QObject(parent) {}

TIpcServer::~TIpcServer() {
  Deactivate();
}

void TIpcServer::Activate(const std::string& serverId, MessageHandler onMessage,
                          const std::string& channelDir) {
  // The old server is stopped first, so that Activate() can be called again with another id or
  // handler.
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
  // Set before stop(), because the listening thread may be waiting in handOver() for the very
  // thread that is stopping it.
  deactivating_ = true;
  server_.stop();
  deactivating_ = false;
}

bool TIpcServer::handOver(const std::string& payload) {
  // Every payload is read as text, whatever its type.
  auto handover = std::make_shared<Handover>();
  // The lambda holds its own copy of the payload and a share of the handover, so both stay valid
  // after handOver() has returned.
  QMetaObject::invokeMethod(
      this,
      [this, handover, payload] {
        bool handled = false;
        std::string error;
        try {
          onMessage_(payload);
          handled = true;
        } catch (const std::exception& e) {
          error = e.what();
        } catch (...) {
          error = "unknown error";
        }
        const std::lock_guard<std::mutex> lock(handover->mutex);
        handover->finished = true;
        handover->handled = handled;
        handover->error = std::move(error);
        handover->done.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock<std::mutex> lock(handover->mutex);
  // The owner's thread may be the one that is stopping this thread.
  while (!handover->finished) {
    if (deactivating_) return false;
    // Bounded to 50 ms because setting deactivating_ does not signal done; the loop has to look at
    // it by itself.
    handover->done.wait_for(lock, std::chrono::milliseconds(50));
  }
  if (!handover->error.empty())
    std::fprintf(stderr, "maintd: control request failed: %s\n", handover->error.c_str());
  return handover->handled;
}

void ReplyOK(const std::string& channelDir) {
  const std::string id(ReplyServerID);
  // Without a reply server nobody expects the answer, so this is no error; one that disappears
  // before the send below is.
  if (!platform::messageServerExists(id, channelDir)) return;
  if (platform::sendMessage(id, platform::kTextMessage, "rsp:OK", channelDir) ==
      platform::SendResult::NoServer)
    throw EIpcError("IPCS_OUT: Server with ID " + id + " is not active.");
}
