// The named message channel between processes of one user.

#include "platform/message_channel.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/process_id.h"
#include "support/temp_dir.h"

using platform::MessageServer;
using platform::sendMessage;
using platform::SendResult;

namespace {

class Channel : public ::testing::Test {
 protected:
  std::vector<std::pair<uint32_t, std::string>> received() {
    std::lock_guard<std::mutex> lock(mutex);
    return messages;
  }
  MessageServer::Handler recorder(bool result = true) {
    return [this, result](uint32_t type, const std::string& payload) {
      std::lock_guard<std::mutex> lock(mutex);
      messages.emplace_back(type, payload);
      return result;
    };
  }
  // The socket file of the channel, the only file the server makes.
  std::string socketFile() const {
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) return entry.path().string();
    return {};
  }

  // Identifiers of this process alone. On Windows a server is a window
  // found by its title, and titles are shared by every process of the
  // desktop: test programs run side by side (ctest -j) reached each other's
  // servers under a common identifier and failed at random.
  static std::string processUnique(const std::string& name) {
    return name + "-" + std::to_string(platform::currentProcessId());
  }
  const std::string id = processUnique("id");
  const std::string daemonId = processUnique("岚舟电脑维护精灵");
  const std::string replyId = processUnique("岚舟电脑维护精灵应答");

  testsupport::TempDir dir;
  std::mutex mutex;
  std::vector<std::pair<uint32_t, std::string>> messages;
};

TEST_F(Channel, MessagesArriveWholeAndTheServerLeavesNothingBehind) {
  const std::string text("req:close\0\xE5\xB2\x9A", 13);
  {
    MessageServer server;
    server.start(daemonId, recorder(), dir.str());
    EXPECT_TRUE(platform::messageServerExists(daemonId, dir.str()));
    EXPECT_FALSE(platform::messageServerExists(replyId, dir.str()));
    EXPECT_EQ(sendMessage(daemonId, 1, text, dir.str()), SendResult::Handled);
    EXPECT_EQ(sendMessage(daemonId, 7, "", dir.str()), SendResult::Handled);
    EXPECT_EQ(sendMessage(replyId, 1, "rsp:OK", dir.str()), SendResult::NoServer);
  }
  EXPECT_EQ(received(), (std::vector<std::pair<uint32_t, std::string>>{{1, text}, {7, ""}}));
  EXPECT_EQ(sendMessage(daemonId, 1, "x", dir.str()), SendResult::NoServer);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(Channel, AFailingHandlerAnswersFailedAndTheServerGoesOn) {
  int calls = 0;
  MessageServer server;
  server.start(
      id,
      [&](uint32_t, const std::string& payload) -> bool {
        ++calls;
        if (payload == "throw") throw std::runtime_error("store busy");
        return payload == "ok";
      },
      dir.str());
  EXPECT_EQ(sendMessage(id, 1, "no", dir.str()), SendResult::Failed);
  EXPECT_EQ(sendMessage(id, 1, "throw", dir.str()), SendResult::Failed);
  EXPECT_EQ(sendMessage(id, 1, "ok", dir.str()), SendResult::Handled);
  EXPECT_EQ(calls, 3);
}

TEST_F(Channel, MessagesAreHandledOneAtATimeInTheirOrder) {
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  MessageServer server;
  server.start(
      id,
      [&](uint32_t type, const std::string& payload) {
        if (++inside > 1) overlapped = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        recorder()(type, payload);
        --inside;
        return true;
      },
      dir.str());
  for (int i = 0; i < 10; ++i)
    ASSERT_EQ(sendMessage(id, 1, std::to_string(i), dir.str()), SendResult::Handled);
  std::vector<std::thread> senders;
  for (int t = 0; t < 3; ++t)
    senders.emplace_back([&] {
      for (int i = 0; i < 5; ++i) EXPECT_EQ(sendMessage(id, 1, "p", dir.str()), SendResult::Handled);
    });
  for (auto& s : senders) s.join();
  const auto got = received();
  ASSERT_EQ(got.size(), 25u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(got[static_cast<size_t>(i)].second, std::to_string(i));
  EXPECT_FALSE(overlapped);
}

#ifndef _WIN32  // the tests below work on the Unix socket file itself

TEST_F(Channel, ANewServerTakesOverAndTheOldOneLeavesItsFile) {
  MessageServer first;
  first.start(
      id, [](uint32_t, const std::string&) { return false; }, dir.str());
  MessageServer second;
  second.start(id, recorder(), dir.str());
  first.stop();
  EXPECT_EQ(sendMessage(id, 1, "x", dir.str()), SendResult::Handled);
  const std::string path = socketFile();
  second.stop();
  // A file left by a crashed server is no obstacle either.
  const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(stale);
  EXPECT_EQ(sendMessage(id, 1, "y", dir.str()), SendResult::NoServer);
  second.start(id, recorder(), dir.str());
  EXPECT_EQ(sendMessage(id, 1, "z", dir.str()), SendResult::Handled);
  EXPECT_EQ(received().size(), 2u);
}

// Sends raw bytes on a connection to the channel's socket file; returns the
// answer byte, or -1 when the server closed without answering.
int rawExchange(const std::string& socketPath, const std::string& bytes) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socketPath.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -2;
  }
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);  // the server sees the end at once
  char answer = 0;
  const ssize_t got = ::recv(fd, &answer, 1, 0);
  ::close(fd);
  return got == 1 ? answer : -1;
}

TEST_F(Channel, BadFramesAreAnsweredWithoutCallingTheHandler) {
  MessageServer server;
  server.start(id, recorder(), dir.str());
  const std::string socket = socketFile();
  // A payload of 4 GiB announced, nothing sent: refused at once.
  EXPECT_EQ(rawExchange(socket, std::string("\x01\0\0\0\xFF\xFF\xFF\xFF", 8)), 0);
  // A short payload and a half header: the connection ends, no answer.
  EXPECT_EQ(rawExchange(socket, std::string("\x01\0\0\0\x05\0\0\0ab", 10)), 0);
  EXPECT_EQ(rawExchange(socket, std::string("\x01\0", 2)), -1);
  EXPECT_TRUE(received().empty());
  EXPECT_EQ(sendMessage(id, 1, "still serving", dir.str()), SendResult::Handled);
}

// A bounded send gives up, with its reason, on a server that takes the
// message and never answers, and on one that takes no connection at all.
TEST_F(Channel, ABoundedSendGivesUpOnAServerThatDoesNotAnswer) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::string socket;
  {
    MessageServer hanging;
    hanging.start(
        id,
        [released](uint32_t, const std::string&) {
          released.wait_for(std::chrono::seconds(30));
          return true;
        },
        dir.str());
    socket = socketFile();
    std::string reason;
    EXPECT_EQ(sendMessage(id, 1, "x", dir.str(), std::chrono::milliseconds(200), &reason),
              SendResult::TimedOut);
    EXPECT_EQ(reason, "no answer within 200 ms");
    release.set_value();
  }

  // A listener that never accepts, its queue of connections filled.
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  std::vector<int> queued;
  for (int i = 0; i < 64; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    queued.push_back(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) break;
  }
  std::string reason;
  EXPECT_EQ(sendMessage(id, 1, "x", dir.str(), std::chrono::milliseconds(200), &reason),
            SendResult::TimedOut);
  EXPECT_EQ(reason, "no connection to " + socket + " within the time");
  for (const int fd : queued) ::close(fd);
  ::close(listener);
}

TEST_F(Channel, AnotherUserIsRefusedBeforeAnythingIsRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ::chmod(dir.str().c_str(), 0777);
  MessageServer server;
  server.start(id, recorder(), dir.str());
  const std::string socket = socketFile();
  ::chmod(socket.c_str(), 0777);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    ::_exit(rawExchange(socket, std::string("\x01\0\0\0\x09\0\0\0req:close", 17)) == -1 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(received().empty());
}

#endif

}  // namespace
