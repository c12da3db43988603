#pragma once

// A server of the control channel that records every message it receives,
// such as the companion program's reply server.

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/message_channel.h"

class TRecordingMessageServer {
 public:
  explicit TRecordingMessageServer(const std::string& id, const std::string& channelDir = {}) {
    server_.start(
        id,
        [this](uint32_t type, const std::string& payload) {
          const std::lock_guard<std::mutex> lock(mutex_);
          received_.emplace_back(type, payload);
          return true;
        },
        channelDir);
  }

  // Every message so far as "<type>:<payload>".
  std::vector<std::string> received() {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> texts;
    for (const auto& [type, payload] : received_) texts.push_back(std::to_string(type) + ":" + payload);
    return texts;
  }
  // The payloads alone.
  std::vector<std::string> payloads() {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> texts;
    for (const auto& message : received_) texts.push_back(message.second);
    return texts;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<uint32_t, std::string>> received_;
  platform::MessageServer server_;
};
