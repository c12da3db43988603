// The control channel's server against the separate companion program
// (COMPANION), which speaks the wire format with the Win32 API alone.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/message_channel.h"
#include "platform/process.h"
#include "platform/process_id.h"

namespace {

using platform::MessageServer;
using platform::SendResult;

// Starts a message server in the test process and drives it with the companion run as a child
// process, comparing what each side saw. run() passes the arguments on and returns the printed
// lines, while the handler records type and payload and, for three exact requests, sends a
// confirmation to the companion's reply window before it returns. The handler fills both lists
// under mutex, and the tests compare them once run() is back.
class Companion : public testing::Test {
 protected:
  // A server that confirms the three requests on the companion's reply
  // server, as the daemon does; "fail" is not handled and "throw" fails.
  void SetUp() override {
    server.start(serverId, [this](uint32_t type, const std::string& payload) {
      {
        // This lock ends with its block: the mutex is locked again below after the confirmation,
        // and one thread must not lock a std::mutex twice. Recording comes first, so a message
        // whose handling throws is still listed.
        std::lock_guard<std::mutex> lock(mutex);
        received.emplace_back(type, payload);
      }
      if (payload == "throw") throw std::runtime_error("store busy");
      if (payload == "req:close" || payload == "req:start_auto_bkup_thread" ||
          payload == "req:stop_auto_bkup_thread") {
        // Sent from inside the handler while the companion still waits for its own result; that
        // order puts the reply on the same output line as the request.
        const SendResult confirmed = platform::sendMessage(replyId, platform::kTextMessage, "rsp:OK");
        std::lock_guard<std::mutex> lock(mutex);
        confirmations.push_back(confirmed);
      }
      return payload != "fail";
    });
  }

  // The companion's lines, one per message.
  std::vector<std::string> run(std::vector<std::string> arguments) {
    platform::ProcessRequest request;
    request.program = std::filesystem::absolute(COMPANION).string();
    request.arguments = std::move(arguments);
    const platform::CapturedRun run = platform::runCaptured(request, std::chrono::seconds(60));
    EXPECT_TRUE(run.exited && run.exitStatus == 0) << run.startError << run.output;
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = run.output.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(run.output.substr(start, end - start));
    return lines;
  }

  std::vector<std::pair<uint32_t, std::string>> takeReceived() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(received, {});
  }

  // Window titles are shared by every process of the desktop: identifiers
  // of this process alone keep test programs run side by side apart.
  const std::string serverId = "岚舟电脑维护精灵-" + std::to_string(platform::currentProcessId());
  const std::string replyId = serverId + "应答";
  std::mutex mutex;
  std::vector<std::pair<uint32_t, std::string>> received;
  std::vector<SendResult> confirmations;
  MessageServer server;  // last: stopped before the members its handler uses go
};

TEST_F(Companion, RequestsArriveByteForByteAndTheConfirmationComesBeforeTheSendReturns) {
  // The length is given because a plain C string would end at the zero byte: nine characters and
  // the zero make 10.
  const std::string closeWithZero("req:close\0", 10);
  const auto lines = run({"--server", serverId, "--reply", replyId, "req:stop_auto_bkup_thread",
                          "req:start_auto_bkup_thread", "REQ:CLOSE", "req:close ", "hex:7265713a636c6f736500",
                          "收到 中文", "", "req:close"});
  // Just the exact requests are confirmed: other case, a trailing space or a trailing zero byte
  // gives result=1 with no reply.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "result=1 replies=1:rsp:OK", "result=1 replies=1:rsp:OK",
                       "result=1 replies=", "result=1 replies=", "result=1 replies=", "result=1 replies=",
                       "result=1 replies=", "result=1 replies=1:rsp:OK"}));
  EXPECT_EQ(takeReceived(), (std::vector<std::pair<uint32_t, std::string>>{{1, "req:stop_auto_bkup_thread"},
                                                                           {1, "req:start_auto_bkup_thread"},
                                                                           {1, "REQ:CLOSE"},
                                                                           {1, "req:close "},
                                                                           {1, closeWithZero},
                                                                           {1, "收到 中文"},
                                                                           {1, ""},
                                                                           {1, "req:close"}}));
}

TEST_F(Companion, TheSenderLearnsWhetherTheMessageWasHandled) {
  // 4294967303 is 2^32 + 7, so the handler sees 7. A false return and an exception both reach the
  // sender as 0, and "after" shows that the server goes on.
  EXPECT_EQ(run({"--server", serverId, "--type", "4294967303", "ok", "fail", "throw", "after"}),
            (std::vector<std::string>{
                "result=1 replies=", "result=0 replies=", "result=0 replies=", "result=1 replies="}));
  // The type's low 32 bits reach the handler.
  EXPECT_EQ(takeReceived(), (std::vector<std::pair<uint32_t, std::string>>{
                                {7, "ok"}, {7, "fail"}, {7, "throw"}, {7, "after"}}));
}

TEST_F(Companion, WithoutReplyServerRequestsAreStillHandled) {
  EXPECT_EQ(run({"--server", serverId, "req:stop_auto_bkup_thread"}),
            (std::vector<std::string>{"result=1 replies="}));
  // Read without the mutex: result=1 came back after the handler had returned, with its
  // confirmation already stored.
  EXPECT_EQ(confirmations, (std::vector<SendResult>{SendResult::NoServer}));
  server.stop();
  // The companion exits with 0 even when it finds no window, so the status check in run() still
  // passes.
  EXPECT_EQ(run({"--server", serverId, "req:close"}), (std::vector<std::string>{"result=none replies="}));
}

}  // namespace
