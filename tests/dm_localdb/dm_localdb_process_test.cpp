// The store against other processes: a process holding a table, a process
// appending at the same time, a writer killed in the middle of rewrites.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "dm_localdb/dm_localdb.h"
#include "dm_localdb/table_errors.h"
#include "support/temp_dir.h"

using testsupport::TempDir;

namespace {

using Clock = std::chrono::steady_clock;

// The helper program as a child process with its standard output on a pipe.
class Helper {
 public:
  // The program's path becomes the first argument, and readLine and wait are then used to keep in
  // step with the child.
  explicit Helper(std::vector<std::string> args) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    args.insert(args.begin(), LOCALDB_HELPER);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only when execv fails. _exit leaves the child without running the exit handlers it
      // inherited from the test program.
      _exit(127);
    }
    // With the writing end still open here, reading would not see the end of the output after the
    // child has gone.
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
  }
  ~Helper() {
    // wait() sets pid_ to -1, so a child already waited for is not signalled again; its number may
    // belong to another process by then.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      wait();
    }
    if (out_) fclose(out_);
  }

  // The next line the helper prints, without its line end.
  std::string readLine() {
    char buf[256];
    // The end of the output gives an empty string, as an empty line does. A line of more than 255
    // characters comes back in pieces.
    if (!fgets(buf, sizeof buf, out_)) return {};
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }

  // The signal alone leaves a zombie; wait() has to follow to collect it.
  void kill9() { kill(pid_, SIGKILL); }

  // Returns the raw status of waitpid, to be read with WIFEXITED and WEXITSTATUS.
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

TEST(LocalDBProcesses, AddLogWaitsForATableHeldTwoSeconds) {
  TempDir dir;
  TdmLocalDB db(dir.str());
  Helper holder({"hold", db.LogFileName(), "2"});
  // The line says that the table is held. Without waiting for it, AddLog could get in first and
  // the test would prove nothing.
  ASSERT_EQ(holder.readLine(), "held");
  db.AddLog("u", llInfo, "after the wait");
  std::vector<std::string> lines;
  db.ReadLog(lines);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(WEXITSTATUS(holder.wait()), 0);
}

TEST(LocalDBProcesses, AddLogFailsAfterFiveSecondsOnATableHeldLonger) {
  TempDir dir;
  TdmLocalDB db(dir.str());
  db.AddLog("u", llInfo, "before");
  Helper holder({"hold", db.LogFileName(), "10"});
  ASSERT_EQ(holder.readLine(), "held");
  const auto start = Clock::now();
  bool calledBack = false;
  try {
    db.AddLog("u", llInfo, "lost", [&] { calledBack = true; });
    FAIL();
  } catch (const EFileAccessError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Unable to open file \"" + db.LogFileName() + "\": Resource temporarily unavailable");
  }
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  std::printf("AddLog gave up after %lld ms\n", static_cast<long long>(waited.count()));
  // The upper limit lies below the 10 s for which the table is held, so AddLog must have given up
  // by itself and not because the table came free.
  EXPECT_GT(waited.count(), 5000);
  EXPECT_LT(waited.count(), 9000);
  EXPECT_FALSE(calledBack);
  holder.kill9();
  holder.wait();
  std::vector<std::string> lines;
  db.ReadLog(lines);
  // The one row is "before": the failed call left nothing behind.
  EXPECT_EQ(lines.size(), 1u);
}

// An administrator's plan folder that the user may only read: the plans and
// the log are read, and reading creates nothing there. As root the reader
// runs as the unprivileged user "nobody".
TEST(LocalDBProcesses, AReadOnlyFolderIsReadAndReadingCreatesNothing) {
  TempDir dir;
  const std::string data = dir.file("data");
  {
    TdmLocalDB admin(data);
    auto plans = admin.PlanTable();
    admin.OpenTableForUpdate(*plans);
    plans->AppendNamed({{"user_name", "li"}, {"bkup_time", 0.75}, {"bkup_path", "/srv/li"}});
    admin.SaveAndCloseTable(*plans);
    admin.AddLog("li", llInfo, "planned");
  }
  // Removes what the administrator's own writing left beside the tables, so that another name
  // found at the end must come from the reader.
  for (const auto& entry : std::filesystem::directory_iterator(data)) {
    if (entry.path().extension() != ".data") std::filesystem::remove(entry.path());
  }
  std::filesystem::permissions(dir.str(),
                               std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                   std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                   std::filesystem::perms::others_exec);
  std::filesystem::permissions(data,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                   std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                                   std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
  // Giving up root cannot be undone, so the reading happens in a child and the test process keeps
  // its rights.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group has to be changed first, because after setuid the process no longer has the right
    // to do so.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
    try {
      TdmLocalDB user(data);
      auto plans = user.PlanTable();
      user.OpenTable(*plans);
      std::vector<std::string> lines;
      user.ReadLog(lines);
      // The exit code tells the outcomes apart: 0 for the expected rows, 10 for rights not given
      // up, 11 for wrong content, 12 for an exception. _exit also skips the destructor of dir,
      // which belongs to the parent.
      _exit(plans->RecordCount() == 1 && plans->FieldAsString("user_name") == "li" && lines.size() == 1 ? 0
                                                                                                        : 11);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      _exit(12);
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  // The owner gets write permission back before the checks, since without it the files in the
  // folder could not be deleted afterwards.
  std::filesystem::permissions(data, std::filesystem::perms::owner_all);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(data))
    names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"bkup_log.data", "plan.data"}));
}

TEST(LocalDBProcesses, TwoThreadsAndAProcessAppendingLoseNothing) {
  TempDir dir;
  TdmLocalDB db(dir.str());
  constexpr int PerWriter = 500;
  Helper process({"append", dir.str(), std::to_string(PerWriter), "process"});
  auto appendAll = [&](const std::string& tag) {
    for (int i = 0; i < PerWriter; ++i) {
      auto table = db.ResultTable();
      // Opening for update, appending and saving must count as one step. If another writer got in
      // between, one of them would save over the other's row.
      db.OpenTableForUpdate(*table);
      table->AppendNamed({{"user_name", tag + "-" + std::to_string(i)}, {"last_exec_result", 1}});
      db.SaveAndCloseTable(*table);
    }
  };
  std::thread a(appendAll, "a"), b(appendAll, "b");
  a.join();
  b.join();
  const int status = process.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  auto table = db.ResultTable();
  db.OpenTable(*table);
  std::set<std::string> names;
  for (; !table->Eof(); table->Next()) names.insert(table->FieldAsString("user_name"));
  // Three writers with 500 rows give 1500. Together with the search for each name below, this
  // rules out lost rows as well as doubled ones.
  EXPECT_EQ(table->RecordCount(), 3u * PerWriter);
  for (const char* tag : {"a", "b", "process"}) {
    for (int i = 0; i < PerWriter; ++i)
      EXPECT_EQ(names.count(tag + std::string("-") + std::to_string(i)), 1u);
  }
}

TEST(LocalDBProcesses, AWriterKilledDuringRewritesLeavesAReadableFile) {
  TempDir dir;
  TdmLocalDB db(dir.str());
  // The fixed seed gives the same series of delays in each test run, from 0 to just under 30 ms,
  // so that the kills fall at different points of the rewriting.
  std::mt19937 random(12345);
  for (int round = 0; round < 25; ++round) {
    Helper writer({"rewrite", dir.str()});
    ASSERT_EQ(writer.readLine(), "started");
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
    writer.kill9();
    writer.wait();
    auto table = db.ResultTable();
    ASSERT_NO_THROW(db.OpenTable(*table)) << "round " << round;
    // One row or 40 are the two complete contents accepted here; another count would mean that a
    // partly written table was read.
    EXPECT_TRUE(table->RecordCount() == 1 || table->RecordCount() == 40) << table->RecordCount();
    for (; !table->Eof(); table->Next()) EXPECT_EQ(table->FieldAsString("user_name").substr(0, 4), "user");
  }
}

}  // namespace
