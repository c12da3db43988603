// The platform pieces the program entry relies on: the user's temporary
// directory and termination requests.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/temp_dir.h"
#include "platform/termination.h"
#include "support/temp_dir.h"

using testsupport::ScopedEnv;
using testsupport::TempDir;

namespace {

// The first variable with a value wins, and an empty string counts as no value, so {"", "/a/tmp",
// ...} yields TMP's folder. Each result ends in exactly one slash, whether or not the variable had
// one.
TEST(UserTempDir, TempThenTmpThenRuntimeDir) {
  const struct {
    const char* temp;
    const char* tmp;
    const char* runtime;
    std::string expected;
  } cases[] = {
      {"/a/temp", "/a/tmp", "/run/user/1", "/a/temp/"},  {"/a/temp/", nullptr, nullptr, "/a/temp/"},
      {"", "/a/tmp", "/run/user/1", "/a/tmp/"},          {nullptr, "/a/tmp", nullptr, "/a/tmp/"},
      {nullptr, nullptr, "/run/user/1", "/run/user/1/"}, {"", "", "/run/user/1/", "/run/user/1/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    ScopedEnv temp("TEMP", c.temp), tmp("TMP", c.tmp), runtime("XDG_RUNTIME_DIR", c.runtime);
    std::string error;
    EXPECT_EQ(platform::userTempDir(&error), c.expected);
  }
}

// The folder's name carries the user id, so user 1000 gets "maintd-1000/" below the parent and two
// users do not meet in one folder.
TEST(UserTempDir, PrivateDirectoryIsCreatedForThisUserOnly) {
  TempDir parent;
  const std::string expected = parent.str() + "/maintd-" + std::to_string(getuid()) + "/";
  std::string error;
  EXPECT_EQ(platform::privateTempDir(parent.str(), &error), expected);
  struct stat st {};
  ASSERT_EQ(stat(expected.c_str(), &st), 0);
  // The mask drops the file type bits, 040700 & 0777 giving 0700; a single bit for group or others
  // would fail the comparison.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(platform::privateTempDir(parent.str(), &error), expected);  // reused
}

// A folder that is already there is accepted only if it is a real directory, closed to others and
// owned by this user. A refusal is an empty result with the reason in error.
TEST(UserTempDir, PrivateDirectoryThatOthersCouldUseIsRefused) {
  const std::string leaf = "maintd-" + std::to_string(getuid());
  {
    TempDir parent;
    const std::string dir = parent.file(leaf);
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    // mkdir filters its mode through the umask, so only chmod is sure to give 0777.
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    std::string error;
    EXPECT_EQ(platform::privateTempDir(parent.str(), &error), "");
    EXPECT_NE(error.find("open to other users"), std::string::npos) << error;
  }
  {
    TempDir parent, elsewhere;
    // The link leads to a proper directory, so a check that followed it would find nothing wrong;
    // the refusal has to come from looking at the link itself.
    ASSERT_EQ(symlink(elsewhere.str().c_str(), parent.file(leaf).c_str()), 0);
    std::string error;
    EXPECT_EQ(platform::privateTempDir(parent.str(), &error), "");
    EXPECT_NE(error.find("not a directory"), std::string::npos) << error;
  }
  // Giving a directory to another user id takes root, so other users skip this part.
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

TEST(TerminationRequests, SignalsBecomeOneRequestAndHandlersAreRestored) {
  struct sigaction before {};
  // A null action only reads the current one, leaving the disposition unchanged.
  sigaction(SIGTERM, nullptr, &before);
  {
    platform::TerminationRequests requests;
    // This has to stop the test on failure: without the handlers, the raise below would end the
    // whole test program.
    ASSERT_TRUE(requests.install());
    EXPECT_GE(requests.notifyDescriptor(), 0);
    EXPECT_FALSE(requests.takeRequest());
    platform::TerminationRequests other;
    std::string error;
    EXPECT_FALSE(other.install(&error));  // one at a time
    EXPECT_FALSE(error.empty());
    // raise returns after the handler has run, so no waiting is needed. Both signals fall into one
    // pending request, which the first takeRequest clears.
    raise(SIGTERM);
    raise(SIGINT);
    EXPECT_TRUE(requests.takeRequest());
    EXPECT_FALSE(requests.takeRequest());
  }
  struct sigaction after {};
  sigaction(SIGTERM, nullptr, &after);
  // The block's end destroyed the object, and that alone must have put the old handler back and
  // made room for the next install.
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  platform::TerminationRequests again;
  EXPECT_TRUE(again.install());
}

}  // namespace
