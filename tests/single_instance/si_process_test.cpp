// The guard between real processes (si_probe, a small program around the
// guard): hand-over of a command line, a lock left by a killed first
// instance, clean-up after SIGTERM, files another user put in its way.

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "single_instance/si_messages.h"
#include "support/child_process.h"
#include "support/dir_listing.h"
#include "support/temp_dir.h"

using testsupport::ChildProcess;
using testsupport::filesIn;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

constexpr uid_t kOtherUser = 65534;

// Runs plant as another user in a child process; true when it succeeded.
bool asOtherUser(const std::function<bool()>& plant) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const bool ok =
        setgroups(0, nullptr) == 0 && setgid(kOtherUser) == 0 && setuid(kOtherUser) == 0 && plant();
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A directory every user may write into, like /tmp (the guard is pointed at
// it directly; the daemon itself would not choose it).
struct SharedDir {
  SharedDir() {
    chmod(root.str().c_str(), 0755);
    mkdir(path.c_str(), 0700);
    chmod(path.c_str(), 01777);
  }
  std::string file(const std::string& name) const { return path + "/" + name; }
  TempDir root;
  std::string path = root.file("shared");
};

std::string linkTarget(const std::string& path) {
  std::error_code ec;
  return std::filesystem::read_symlink(path, ec).string();
}

TEST(SingleInstanceProcesses, SecondProcessHandsOverItsCommandLineAndExitsZero) {
  TempDir dir;
  ChildProcess first(SI_PROBE, {dir.str(), "maintd"});
  ASSERT_EQ(first.readLine(), "first");
  ChildProcess second(SI_PROBE, {dir.str(), "maintd", "-admin", "two words", "a,\"b\""});
  EXPECT_EQ(second.readLine(), "second");
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(first.readLine(), "params probe|-admin|two words|a,\"b\"");
  EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"SI_maintd"});  // no request or response left

  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(), 0);
  EXPECT_TRUE(filesIn(dir.path()).empty());
}

TEST(SingleInstanceProcesses, LockOfAKilledFirstInstanceDoesNotBlockTheNextStart) {
  TempDir dir;
  {
    ChildProcess crashed(SI_PROBE, {dir.str(), "maintd"});
    ASSERT_EQ(crashed.readLine(), "first");
    crashed.signal(SIGKILL);
    EXPECT_EQ(crashed.wait(), 128 + SIGKILL);
  }
  ASSERT_TRUE(std::filesystem::exists(dir.path() / "SI_maintd"));  // left behind
  ChildProcess next(SI_PROBE, {dir.str(), "maintd"});
  EXPECT_EQ(next.readLine(), "first");
  next.signal(SIGINT);
  EXPECT_EQ(next.wait(), 0);
  EXPECT_TRUE(filesIn(dir.path()).empty());
}

TEST(SingleInstanceProcesses, ProgramsWithDifferentNamesRunSideBySide) {
  TempDir dir;
  ChildProcess a(SI_PROBE, {dir.str(), "maintd"});
  ChildProcess b(SI_PROBE, {dir.str(), "maintd2"});
  EXPECT_EQ(a.readLine(), "first");
  EXPECT_EQ(b.readLine(), "first");
  a.signal(SIGTERM);
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"SI_maintd2"});
  b.signal(SIGTERM);
  EXPECT_EQ(b.wait(), 0);
}

// Another user's things under this user's exchange-file names are neither
// served, nor waited on, nor deleted, and a FIFO cannot hang the first copy.
TEST(SingleInstanceProcesses, RequestsPlantedByAnotherUserAreLeftAlone) {
  if (getuid() != 0) GTEST_SKIP() << "acting as a second user needs root (the tests run as root in CI)";
  SharedDir dir;
  const std::string victim = dir.root.file("victim");
  const std::string message = single_instance::encodeMessage(single_instance::kMsgParameters, "exe,planted");
  writeFile(victim, message);
  chmod(victim.c_str(), 0644);
  ASSERT_TRUE(asOtherUser([&] {
    writeFile(dir.file("SI_maintd-00000003"), message);
    return mkfifo(dir.file("SI_maintd-00000001").c_str(), 0666) == 0 &&
           symlink(victim.c_str(), dir.file("SI_maintd-00000002").c_str()) == 0 &&
           std::filesystem::exists(dir.file("SI_maintd-00000003"));
  }));

  ChildProcess first(SI_PROBE, {dir.path, "maintd"});
  ASSERT_EQ(first.readLine(), "first");
  EXPECT_EQ(first.readLine(std::chrono::milliseconds(500)), "");  // nothing served
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(), 0);

  EXPECT_EQ(filesIn(dir.path),
            (std::set<std::string>{"SI_maintd-00000001", "SI_maintd-00000002", "SI_maintd-00000003"}));
  struct stat st {};
  EXPECT_TRUE(lstat(dir.file("SI_maintd-00000001").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
  EXPECT_EQ(linkTarget(dir.file("SI_maintd-00000002")), victim);
  EXPECT_EQ(readFile(dir.file("SI_maintd-00000003")), message);
  EXPECT_EQ(readFile(victim), message);
}

// Something of another user in the lock file's place: the start ends with
// the reason and a non-zero status, the thing untouched; it neither takes
// over another user's file nor hands its command line to nobody.
TEST(SingleInstanceProcesses, LockNamePlantedByAnotherUserStopsTheStartWithItsReason) {
  if (getuid() != 0) GTEST_SKIP() << "acting as a second user needs root (the tests run as root in CI)";
  const struct {
    const char* what;
    std::function<bool(const std::string& lock, const std::string& victim)> plant;
  } cases[] = {
      {"fifo", [](const std::string& lock, const std::string&) { return mkfifo(lock.c_str(), 0666) == 0; }},
      {"file",
       [](const std::string& lock, const std::string&) {
         writeFile(lock, "theirs");
         return chmod(lock.c_str(), 0666) == 0;
       }},
      {"link", [](const std::string& lock,
                  const std::string& victim) { return symlink(victim.c_str(), lock.c_str()) == 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SharedDir dir;
    const std::string lock = dir.file("SI_maintd");
    const std::string victim = dir.root.file("victim");
    writeFile(victim, "precious");
    chmod(victim.c_str(), 0666);
    ASSERT_TRUE(asOtherUser([&] { return c.plant(lock, victim); }));
    struct stat before {};
    ASSERT_EQ(lstat(lock.c_str(), &before), 0);

    ChildProcess start(SI_PROBE, {dir.path, "maintd"});
    const std::string line = start.readLine();
    EXPECT_EQ(line.rfind("error cannot take the lock file " + lock + ": ", 0), 0u) << line;
    EXPECT_EQ(start.wait(), 5);
    EXPECT_EQ(filesIn(dir.path), std::set<std::string>{"SI_maintd"});  // no request posted
    struct stat after {};
    ASSERT_EQ(lstat(lock.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(readFile(victim), "precious");
  }
}

// The guard and the .version are named after the program's path: a copy
// whose file was replaced (an upgrade renamed a new build over it) before it
// first asked must still get that path, not the kernel's "NAME (deleted)",
// or a second daemon could start beside it.
TEST(ExecutablePath, IsThePathStartedFromAlsoWhenTheFileWasReplacedFirst) {
  struct Case {
    const char* name;
    bool replaced;
  };
  for (const Case c : {Case{"maintd", true}, Case{"maintd (deleted)", false}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string program = dir.file(c.name);
    std::filesystem::copy_file(SI_PROBE, program);
    const std::string go = dir.file("go");
    ChildProcess probe(program, {"--exe-path", go});
    ASSERT_TRUE(probe.started());
    if (c.replaced) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // running from the old file
      writeFile(dir.file("new"), "another build");
      std::filesystem::rename(dir.file("new"), program);
    }
    writeFile(go, "");
    EXPECT_EQ(probe.readLine(), program);
    EXPECT_EQ(probe.wait(), 0);
  }
}

}  // namespace
