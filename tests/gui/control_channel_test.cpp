// The control channel of the window: requests sent by another thread as the
// companion program sends them, and the companion's reply server.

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
#include "daemon_main/main_window.h"
#include "dm_localdb/dm_localdb.h"
#include "platform/message_channel.h"

using platform::SendResult;

namespace {

const std::string kServer(AppTitle);

// The companion program's reply server, recording what it receives.
class ReplyServer {
 public:
  ReplyServer() {
    server_.start(std::string(ReplyServerID), [this](uint32_t type, const std::string& payload) {
      const std::lock_guard<std::mutex> lock(mutex_);
      received_.push_back(std::to_string(type) + ":" + payload);
      return true;
    });
  }
  std::vector<std::string> received() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> received_;
  platform::MessageServer server_;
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
  TfmMain w(nullptr);
  ASSERT_TRUE(w.isControlChannelActive());
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return w.statusText() == QStringLiteral("自动备份已经在后台运行"); }, 3000));
  std::vector<std::string> replies;
  EXPECT_EQ(send("req:stop_auto_bkup_thread", &replies), SendResult::Handled);
  EXPECT_EQ(replies, std::vector<std::string>{"1:rsp:OK"});
  EXPECT_EQ(w.AutoBkupThread(), nullptr);
  EXPECT_EQ(logTexts(),
            (std::vector<std::string>{"[信息] 自动备份线程> 自动备份线程已经启动",
                                      "[信息] 岚舟电脑维护精灵> 收到IPCCLient消息: req:stop_auto_bkup_thread",
                                      "[信息] 自动备份线程> 自动备份线程已经退出"}));

  EXPECT_EQ(send("req:start_auto_bkup_thread"), SendResult::Handled);
  const TAutoBkupThread* thread = w.AutoBkupThread();
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(send("req:start_auto_bkup_thread"), SendResult::Handled);  // one thread at most
  EXPECT_EQ(w.AutoBkupThread(), thread);
  EXPECT_EQ(reply->received().size(), 3u);
}

TEST_F(ControlChannel, OnlyTheExactTextsAreRequests) {
  TfmMain w(nullptr);
  w.StopAutoBkupThread();
  store.EmptyLog();
  const std::string texts[] = {"REQ:CLOSE", "req:close ", std::string("req:close\0", 10), "hello", "你好"};
  for (const std::string& text : texts) EXPECT_EQ(send(text), SendResult::Handled) << text;
  EXPECT_EQ(send(""), SendResult::Handled);  // not even logged
  EXPECT_FALSE(w.terminationRequested());
  EXPECT_EQ(w.AutoBkupThread(), nullptr);
  EXPECT_TRUE(reply->received().empty());
  const std::vector<std::string> log = logTexts();
  ASSERT_EQ(log.size(), std::size(texts));
  // A stored text ends at a zero byte.
  for (size_t i = 0; i < log.size(); ++i)
    EXPECT_EQ(log[i],
              "[信息] 岚舟电脑维护精灵> 收到IPCCLient消息: " + texts[i].substr(0, texts[i].find('\0')));
}

TEST_F(ControlChannel, CloseEndsTheWindowWithOrWithoutAReplyServer) {
  for (const bool withReplyServer : {true, false}) {
    SCOPED_TRACE(withReplyServer);
    if (!withReplyServer) reply.reset();
    TfmMain w(nullptr);
    w.show();
    std::vector<std::string> replies;
    EXPECT_EQ(send("req:close", &replies), SendResult::Handled);
    EXPECT_TRUE(w.terminationRequested());
    EXPECT_FALSE(w.isVisible());
    if (withReplyServer) {
      EXPECT_EQ(replies, std::vector<std::string>{"1:rsp:OK"});
    }
  }
}

TEST_F(ControlChannel, ARequestThatFailsIsAnsweredFailedAndLaterOnesAreServed) {
  TfmMain w(nullptr);
  w.StopAutoBkupThread();
  // A damaged log cannot take the request's record.
  {
    FILE* f = std::fopen(store.LogFileName().c_str(), "wb");
    std::fputs("damaged", f);
    std::fclose(f);
  }
  EXPECT_EQ(send("req:start_auto_bkup_thread"), SendResult::Failed);
  EXPECT_EQ(w.AutoBkupThread(), nullptr);  // nothing done after the failed record
  store.EmptyLog();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(send("n" + std::to_string(i)), SendResult::Handled);
  const std::vector<std::string> log = logTexts();
  ASSERT_EQ(log.size(), 10u);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(log[static_cast<size_t>(i)],
              "[信息] 岚舟电脑维护精灵> 收到IPCCLient消息: n" + std::to_string(i));
}

// A reply server that takes the confirmation and never answers is given up
// after a bound: the request stays done, the failure is logged, and the
// window goes on serving.
TEST_F(ControlChannel, AReplyServerThatNeverAnswersIsGivenUp) {
  reply.reset();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  platform::MessageServer hanging;
  hanging.start(std::string(ReplyServerID), [released](uint32_t, const std::string&) {
    released.wait_for(std::chrono::seconds(30));
    return true;
  });
  TfmMain w(nullptr);
  w.StopAutoBkupThread();
  store.EmptyLog();
  EXPECT_EQ(send("req:start_auto_bkup_thread"), SendResult::Handled);  // send() waits 10 s at most
  EXPECT_NE(w.AutoBkupThread(), nullptr);
  EXPECT_EQ(send("hello"), SendResult::Handled);
  const std::vector<std::string> log = logTexts();
  const std::string failure = "[错误] 岚舟电脑维护精灵> 发送确认消息rsp:OK失败：no answer within 5 s";
  EXPECT_NE(std::find(log.begin(), log.end(), failure), log.end());
  EXPECT_EQ(log.back(), "[信息] 岚舟电脑维护精灵> 收到IPCCLient消息: hello");
  release.set_value();
}

}  // namespace
