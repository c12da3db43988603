// The platform pieces the program entry relies on: the user's temporary
// directory and termination requests.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/exclusive_file.h"
#include "platform/file_ops.h"
#include "platform/temp_dir.h"
#include "platform/termination.h"
#include "support/temp_dir.h"

using testsupport::ScopedEnv;
using testsupport::TempDir;

namespace {

TEST(UserTempDir, TempThenTmpThenRuntimeDir) {
  TempDir root;
  for (const char* sub : {"temp", "tmp", "run"}) ASSERT_EQ(mkdir(root.file(sub).c_str(), 0700), 0);
  const std::string temp = root.file("temp"), tmp = root.file("tmp"), run = root.file("run");
  const std::string tempSlash = temp + "/", runSlash = run + "/";
  const struct {
    const char* temp;
    const char* tmp;
    const char* runtime;
    std::string expected;
  } cases[] = {
      {temp.c_str(), tmp.c_str(), run.c_str(), temp + "/"},
      {tempSlash.c_str(), nullptr, nullptr, temp + "/"},
      {"", tmp.c_str(), run.c_str(), tmp + "/"},
      {nullptr, tmp.c_str(), nullptr, tmp + "/"},
      {nullptr, nullptr, run.c_str(), run + "/"},
      {"", "", runSlash.c_str(), run + "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    ScopedEnv tempVar("TEMP", c.temp), tmpVar("TMP", c.tmp), runtime("XDG_RUNTIME_DIR", c.runtime);
    std::string error, notice;
    EXPECT_EQ(platform::userTempDir(&error, &notice), c.expected);
    EXPECT_EQ(notice, "");
  }
}

// Another user must not be able to put files where the guard looks: a TEMP
// that others can write into, or that is not this user's own directory, is
// passed over for the private runtime directory, and the start says so.
TEST(UserTempDir, TempThatOthersCanWriteIntoIsPassedOver) {
  TempDir root;
  const std::string run = root.file("run");
  ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
  const auto dirWithMode = [&](const std::string& name, mode_t mode) {
    const std::string dir = root.file(name);
    EXPECT_EQ(mkdir(dir.c_str(), 0700), 0);
    EXPECT_EQ(chmod(dir.c_str(), mode), 0);
    return dir;
  };
  const std::string own = dirWithMode("own", 0755);
  ASSERT_EQ(symlink(own.c_str(), root.file("link").c_str()), 0);
  const struct {
    std::string temp;
    bool trusted;
    const char* why;
  } cases[] = {
      {own, true, ""},
      {dirWithMode("private", 0700), true, ""},
      {dirWithMode("shared", 01777), false, "can be changed by other users"},
      {dirWithMode("group", 0770), false, "can be changed by other users"},
      {root.file("link"), false, "not a directory"},
      {root.file("missing"), false, "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.temp);
    ScopedEnv temp("TEMP", c.temp.c_str()), runtime("XDG_RUNTIME_DIR", run.c_str());
    std::string error, notice;
    EXPECT_EQ(platform::userTempDir(&error, &notice), c.trusted ? c.temp + "/" : run + "/");
    if (c.trusted) {
      EXPECT_EQ(notice, "");
    } else {
      EXPECT_EQ(notice.rfind("TEMP is not used: " + c.temp, 0), 0u) << notice;
      EXPECT_NE(notice.find(c.why), std::string::npos) << notice;
      EXPECT_NE(notice.find("; using " + run + "/"), std::string::npos) << notice;
    }
  }
  if (getuid() != 0) GTEST_SKIP() << "a directory of another user needs root to make";
  const std::string foreign = dirWithMode("foreign", 0700);
  ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
  ScopedEnv temp("TEMP", foreign.c_str()), runtime("XDG_RUNTIME_DIR", run.c_str());
  std::string error, notice;
  EXPECT_EQ(platform::userTempDir(&error, &notice), run + "/");
  EXPECT_NE(notice.find("belongs to user id 65534"), std::string::npos) << notice;
}

TEST(UserTempDir, PrivateDirectoryIsCreatedForThisUserOnly) {
  TempDir parent;
  const std::string expected = parent.str() + "/maintd-" + std::to_string(getuid()) + "/";
  std::string error;
  EXPECT_EQ(platform::privateTempDir(parent.str(), &error), expected);
  struct stat st {};
  ASSERT_EQ(stat(expected.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(platform::privateTempDir(parent.str(), &error), expected);  // reused
}

TEST(UserTempDir, PrivateDirectoryThatOthersCouldUseIsRefused) {
  const std::string leaf = "maintd-" + std::to_string(getuid());
  {
    TempDir parent;
    const std::string dir = parent.file(leaf);
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    std::string error;
    EXPECT_EQ(platform::privateTempDir(parent.str(), &error), "");
    EXPECT_NE(error.find("can be read or changed by other users (mode not 0700)"), std::string::npos)
        << error;
  }
  {
    TempDir parent, elsewhere;
    ASSERT_EQ(symlink(elsewhere.str().c_str(), parent.file(leaf).c_str()), 0);
    std::string error;
    EXPECT_EQ(platform::privateTempDir(parent.str(), &error), "");
    EXPECT_NE(error.find("not a directory"), std::string::npos) << error;
  }
  if (getuid() == 0) {
    TempDir parent;
    const std::string dir = parent.file(leaf);
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
    std::string error;
    EXPECT_EQ(platform::privateTempDir(parent.str(), &error), "");
    EXPECT_NE(error.find("belongs to user id 65534"), std::string::npos) << error;
  }
}

// The guard's hand-over at exit: the holder deletes the lock file and then
// closes it. A start that opened the file just before the deletion must not
// hold its lock on the deleted file while a third start creates a new one.
TEST(ExclusiveFile, LockIsNeverHeldOnAFileItsPathNoLongerNames) {
  TempDir dir;
  const std::string path = dir.file("lock");
  std::atomic<int> holders{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> taken{0};
  // Enough rounds to meet the race many times; the time cap only keeps a
  // loaded machine from running long.
  constexpr int kRounds = 500;
  const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto contend = [&] {
    while (taken < kRounds && std::chrono::steady_clock::now() < cap) {
      platform::ExclusiveFile lock;
      if (!lock.open(path, platform::ExclusiveFile::Mode::CreateOrTruncate)) continue;
      if (++holders > 1) ++overlaps;
      ++taken;
      std::this_thread::yield();
      --holders;
      platform::deleteFile(path);
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back(contend);
  for (auto& t : threads) t.join();
  EXPECT_GT(taken, 0);
  EXPECT_EQ(overlaps, 0) << "of " << taken << " locks taken";
}

// What another user may have put where a lock or request file is expected:
// refused with the reason, nothing waited on, written or emptied.
TEST(ExclusiveFile, RefusesWhatIsNotARegularFileOfTheRightOwner) {
  using Accept = platform::ExclusiveFile::Accept;
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
  testsupport::writeFile(dir.file("target"), "kept");
  testsupport::writeFile(dir.file("foreign"), "kept");
  const bool root = getuid() == 0;
  if (root) {
    ASSERT_EQ(chown(dir.file("foreign").c_str(), 65534, 65534), 0);
  }
  const struct {
    const char* name;
    Accept accept;
    bool opens;
    const char* why;      // "": the system's own reason
    const char* unmoved;  // a file whose bytes the refusal leaves as they were
  } cases[] = {
      {"fifo", Accept::AnyRegularFile, false, "is not a regular file; left alone", nullptr},
      {"link", Accept::OwnRegularFile, false, "", "target"},  // not followed
      {"foreign", Accept::OwnRegularFile, !root, "belongs to user id 65534; left alone", "foreign"},
      {"foreign", Accept::AnyRegularFile, true, "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.accept == Accept::OwnRegularFile ? " (own)" : " (any)"));
    platform::ExclusiveFile file;
    EXPECT_EQ(file.open(dir.file(c.name), platform::ExclusiveFile::Mode::CreateOrTruncate, c.accept),
              c.opens);
    if (c.opens) continue;
    if (*c.why != '\0') {
      EXPECT_EQ(file.lastErrorText(), dir.file(c.name) + " " + c.why);
    } else {
      EXPECT_FALSE(file.lastErrorText().empty());
    }
    if (c.unmoved != nullptr) {
      EXPECT_EQ(testsupport::readFile(dir.file(c.unmoved)), "kept");
    }
  }
}

TEST(TerminationRequests, SignalsBecomeOneRequestAndHandlersAreRestored) {
  struct sigaction before {};
  sigaction(SIGTERM, nullptr, &before);
  {
    platform::TerminationRequests requests;
    ASSERT_TRUE(requests.install());
    EXPECT_GE(requests.notifyDescriptor(), 0);
    EXPECT_FALSE(requests.takeRequest());
    platform::TerminationRequests other;
    std::string error;
    EXPECT_FALSE(other.install(&error));  // one at a time
    EXPECT_FALSE(error.empty());
    raise(SIGTERM);
    raise(SIGINT);
    EXPECT_TRUE(requests.takeRequest());
    EXPECT_FALSE(requests.takeRequest());
  }
  struct sigaction after {};
  sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  platform::TerminationRequests again;
  EXPECT_TRUE(again.install());
}

}  // namespace
