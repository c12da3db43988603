// The control channel of the Qt window on Qt's event loop: requests sent by
// another thread as the companion program sends them, and the companion's
// reply server. (Which texts are requests, failures and the reply's bound
// are the window logic's tests.)

#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "app_def/app_def.h"
#include "dm_localdb/dm_localdb.h"
#include "platform/message_channel.h"
#include "qt_window.h"
#include "support/recording_message_server.h"

using platform::SendResult;

namespace {

using testsupport::QtWindow;

const std::string kServer(AppTitle);

// The companion program's reply server, recording what it receives.
class ReplyServer : public TRecordingMessageServer {
 public:
  ReplyServer() : TRecordingMessageServer(std::string(ReplyServerID)) {}
};

class ControlChannel : public ::testing::Test {
 protected:
  void SetUp() override { store.EmptyLog(); }

  // Sends from another thread while this one runs the window's event loop;
  // also returns what the reply server had received when the call returned.
  SendResult send(const std::string& text, std::vector<std::string>* repliesAtReturn = nullptr) {
    auto result = std::async(std::launch::async, [&] {
      const SendResult r = platform::sendMessage(kServer, platform::kTextMessage, text);
      if (repliesAtReturn != nullptr && reply != nullptr) *repliesAtReturn = reply->received();
      return r;
    });
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000));
    return result.get();
  }
  std::vector<std::string> logTexts() const {
    std::vector<std::string> lines;
    store.ReadLog(lines);
    for (std::string& line : lines) line = line.substr(24);  // without the time
    return lines;
  }

  TdmLocalDB store;
  std::unique_ptr<ReplyServer> reply = std::make_unique<ReplyServer>();
};

TEST_F(ControlChannel, StopIsLoggedDoneAndConfirmedBeforeTheCallReturns) {
  QtWindow w;
  ASSERT_TRUE(w.logic.IsControlChannelActive());
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return w.view.statusText() == QStringLiteral("自动备份已经在后台运行"); }, 3000));
  std::vector<std::string> replies;
  EXPECT_EQ(send("req:stop_auto_bkup_thread", &replies), SendResult::Handled);
  EXPECT_EQ(replies, std::vector<std::string>{"1:rsp:OK"});
  EXPECT_EQ(w.logic.AutoBkupThread(), nullptr);
  EXPECT_EQ(logTexts(),
            (std::vector<std::string>{"[信息] 自动备份线程> 自动备份线程已经启动",
                                      "[信息] 岚舟电脑维护精灵> 收到IPCCLient消息: req:stop_auto_bkup_thread",
                                      "[信息] 自动备份线程> 自动备份线程已经退出"}));

  EXPECT_EQ(send("req:start_auto_bkup_thread"), SendResult::Handled);
  const TAutoBkupThread* thread = w.logic.AutoBkupThread();
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(send("req:start_auto_bkup_thread"), SendResult::Handled);  // one thread at most
  EXPECT_EQ(w.logic.AutoBkupThread(), thread);
  EXPECT_EQ(reply->received().size(), 3u);
}

TEST_F(ControlChannel, CloseEndsTheWindowWithOrWithoutAReplyServer) {
  for (const bool withReplyServer : {true, false}) {
    SCOPED_TRACE(withReplyServer);
    if (!withReplyServer) reply.reset();
    QtWindow w;
    w.view.show();
    std::vector<std::string> replies;
    EXPECT_EQ(send("req:close", &replies), SendResult::Handled);
    EXPECT_TRUE(w.logic.TerminationRequested());
    EXPECT_FALSE(w.view.isVisible());
    if (withReplyServer) {
      EXPECT_EQ(replies, std::vector<std::string>{"1:rsp:OK"});
    }
  }
}

}  // namespace
