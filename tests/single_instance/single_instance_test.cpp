/*
 * Plays the first and the later copies of a program as several guards in one process, all pointed
 * at one temporary folder. Requests and answers are files beside the lock file, so most tests
 * compare the folder's contents with what the parameters handler received. Some requests are
 * posted by a second guard, others are written by hand with the message encoders. A guard that is
 * first serves one request per CheckMessages call, so a test makes it look busy simply by not
 * calling it. The last test checks the prefix listing on its own.
 */
#include "single_instance/single_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/exclusive_file.h"
#include "platform/file_ops.h"
#include "single_instance/si_messages.h"
#include "support/dir_listing.h"
#include "support/temp_dir.h"

using namespace single_instance;
using testsupport::filesIn;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// For tests in which nobody polls the first guard: Start reports NoAnswer after a 50 ms wait.
TSingleInstanceGuard::Options quickAnswer() {
  TSingleInstanceGuard::Options o;
  o.answerWait = std::chrono::milliseconds(50);
  return o;
}

// A first instance that serves requests on its own thread while the test
// drives a second one.
class ServingFirst {
 public:
  // The thread starts in the constructor's body, when stop_ is already initialised. The guard is
  // held by reference and must outlive this object.
  explicit ServingFirst(TSingleInstanceGuard& guard) : guard_(guard) {
    thread_ = std::thread([this] {
      while (!stop_) {
        guard_.CheckMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  // The flag has to be set before the join, or the loop would never end. Once this returns, no
  // handler runs any more and the test may read what the handler stored.
  ~ServingFirst() {
    stop_ = true;
    thread_.join();
  }

 private:
  TSingleInstanceGuard& guard_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(SingleInstanceGuard, SecondHandsItsCommandLineToTheFirst) {
  TempDir dir;
  TSingleInstanceGuard first(dir.str(), "maintd");
  ASSERT_EQ(first.Start(), TInstanceRole::First);
  EXPECT_TRUE(first.IsFirstInstance());
  // Written on the serving thread without a lock, so the test reads it only after ServingFirst is
  // gone. Only the atomic count is looked at meanwhile.
  std::vector<std::vector<std::string>> received;
  std::atomic<int> count{0};
  first.SetParametersHandler([&](const std::vector<std::string>& items) {
    received.push_back(items);
    ++count;
  });
  {
    ServingFirst serving(first);
    TSingleInstanceGuard second(dir.str(), "maintd");
    // Start can return Second only because the serving thread answers the check while this call
    // waits.
    EXPECT_EQ(second.Start(), TInstanceRole::Second);
    EXPECT_FALSE(second.IsFirstInstance());
    ASSERT_TRUE(second.PostParameters({"/usr/bin/maintd", "-admin", "a b,\"c\""}));
    // The first may handle the parameters after PostParameters has returned, so this waits for the
    // handler, at most 400 times 5 ms, or 2 s.
    for (int i = 0; i < 400 && count == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], (std::vector<std::string>{"/usr/bin/maintd", "-admin", "a b,\"c\""}));
  // Check, answer and parameters are all gone; only the lock file is left.
  EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"SI_maintd"});
}

TEST(SingleInstanceGuard, BusyFirstGivesNoAnswerAndHandlesTheCheckLater) {
  TempDir dir;
  TSingleInstanceGuard first(dir.str(), "maintd");
  ASSERT_EQ(first.Start(), TInstanceRole::First);
  TSingleInstanceGuard second(dir.str(), "maintd", quickAnswer());
  EXPECT_EQ(second.Start(), TInstanceRole::NoAnswer);
  auto files = filesIn(dir.path());
  ASSERT_EQ(files.size(), 2u);
  // The set is sorted and "SI_maintd" is a prefix of the request's name, so the lock comes first
  // and the request last.
  const std::string request = *files.rbegin();
  ASSERT_TRUE(requestNumberOf("SI_maintd", request));
  EXPECT_EQ(readFile(dir.file(request)), encodeMessage(kMsgCheck, ""));

  EXPECT_TRUE(first.CheckMessages());
  // The late answer is never collected; it stays until the first one ends.
  EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"SI_maintd", request + "-r"}));
  EXPECT_EQ(readFile(dir.file(request + "-r")), encodeMessage(kMsgCheckAnswer, ""));
  // The answer file still lies there, but its "-r" ending keeps it from being taken for a request.
  EXPECT_FALSE(first.CheckMessages());
}

TEST(SingleInstanceGuard, QueuedRequestsAreHandledOnePerCall) {
  TempDir dir;
  // These are written before any guard exists: Start must keep requests that were already waiting,
  // not clear them.
  writeFile(dir.file("SI_maintd-00000001"), encodeMessage(kMsgParameters, encodeParameters({"exe", "1"})));
  writeFile(dir.file("SI_maintd-00000002"), encodeMessage(kMsgParameters, encodeParameters({"exe", "2"})));
  writeFile(dir.file("SI_maintd-00000003"), encodeMessage(kMsgParameters, encodeParameters({"exe", "3"})));
  TSingleInstanceGuard first(dir.str(), "maintd");
  ASSERT_EQ(first.Start(), TInstanceRole::First);
  std::vector<std::string> got;
  first.SetParametersHandler([&](const std::vector<std::string>& items) { got.push_back(items.at(1)); });
  for (size_t call = 1; call <= 3; ++call) {
    EXPECT_TRUE(first.CheckMessages());
    EXPECT_EQ(got.size(), call);
    // The lock plus the requests still queued: 3 files after the first call, 2 after the second,
    // and only the lock after the third.
    EXPECT_EQ(filesIn(dir.path()).size(), 1 + 3 - call);
  }
  EXPECT_FALSE(first.CheckMessages());
  EXPECT_EQ(got, (std::vector<std::string>{"1", "2", "3"}));
}

TEST(SingleInstanceGuard, RemovedAndCustomRequestsAreDroppedWithoutEvent) {
  TempDir dir;
  writeFile(dir.file("SI_maintd-0000000A"), encodeMessage(kMsgRemoved, ""));
  writeFile(dir.file("SI_maintd-0000000B"), encodeMessage(42, "whatever"));
  TSingleInstanceGuard first(dir.str(), "maintd");
  ASSERT_EQ(first.Start(), TInstanceRole::First);
  int events = 0;
  first.SetParametersHandler([&](const std::vector<std::string>&) { ++events; });
  // True means that a request was taken from the queue, not that the handler ran.
  EXPECT_TRUE(first.CheckMessages());
  EXPECT_TRUE(first.CheckMessages());
  EXPECT_FALSE(first.CheckMessages());
  EXPECT_EQ(events, 0);
  EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"SI_maintd"});
}

TEST(SingleInstanceGuard, BadRequestFilesAreSkippedAndTheNextIsServed) {
  // Builds a bare header, so that a case can set one field wrong, or give a payload length that
  // its bytes do not match.
  auto header = [](int version, int lock, int32_t type, int32_t length, int32_t msgVersion) {
    MessageHeader h;
    h.headerVersion = static_cast<uint8_t>(version);
    h.locked = lock != 0;
    h.type = type;
    h.payloadLength = length;
    h.messageVersion = msgVersion;
    const auto b = encodeHeader(h);
    return std::string(b.begin(), b.end());
  };
  // Each entry fails for a reason of its own: fewer bytes than a header, a different header
  // version, the locked flag set, another message version, a length of 10 with only 3 bytes behind
  // it, a huge or a negative length, an empty file. The last one is well formed and is passed over
  // only while holder has it open.
  const struct {
    const char* name;
    std::string bytes;
  } bad[] = {
      {"SI_maintd-00000001", "short"},
      {"SI_maintd-00000002", header(3, 0, -3, 0, 0)},
      {"SI_maintd-00000003", header(2, 1, -3, 0, 0)},
      {"SI_maintd-00000004", header(2, 0, -3, 0, 7)},
      {"SI_maintd-00000005", header(2, 0, -3, 10, 0) + "abc"},
      {"SI_maintd-00000006", header(2, 0, -3, 0x7FFFFFFF, 0)},
      {"SI_maintd-00000007", header(2, 0, -3, -5, 0)},
      {"SI_maintd-00000008", ""},
      {"SI_maintd-00000009", encodeMessage(kMsgParameters, "exe,held")},  // held open below
  };
  TempDir dir;
  for (const auto& b : bad) writeFile(dir.file(b.name), b.bytes);
  // Has the highest number, so the bad files come before it in the queue and cannot be allowed to
  // block it.
  writeFile(dir.file("SI_maintd-0000000F"), encodeMessage(kMsgParameters, "exe,good"));
  platform::ExclusiveFile holder;
  ASSERT_TRUE(holder.open(dir.file("SI_maintd-00000009"), platform::ExclusiveFile::Mode::OpenExisting));

  TSingleInstanceGuard first(dir.str(), "maintd");
  ASSERT_EQ(first.Start(), TInstanceRole::First);
  std::vector<std::string> got;
  first.SetParametersHandler([&](const std::vector<std::string>& items) { got.push_back(items.at(1)); });
  EXPECT_TRUE(first.CheckMessages());
  EXPECT_EQ(got, std::vector<std::string>{"good"});
  // False although the bad files are still there. If skipped files counted as handled, a caller
  // that loops until CheckMessages returns false would never finish.
  EXPECT_FALSE(first.CheckMessages());
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
#ifdef _WIN32
    if (holder.isOpen() && dir.file(b.name) == dir.file("SI_maintd-00000009"))
      continue;  // share mode 0: unreadable
#endif
    EXPECT_EQ(readFile(dir.file(b.name)), b.bytes);  // left alone
  }
  // Once its writer lets go, the held one is served.
  holder.close();
  EXPECT_TRUE(first.CheckMessages());
  EXPECT_EQ(got, (std::vector<std::string>{"good", "held"}));
}

TEST(SingleInstanceGuard, EndingFirstRemovesItsFilesAndNoOthers) {
  TempDir dir;
  const std::vector<std::string> own = {"SI_maintd-00000001-t", "SI_maintd-00000002-r", "SI_maintd-garbage",
                                        "SI_maintd-00000003"};
  // None of these begins with "SI_maintd-". "SI_maintd_bin" is the lock name of a program called
  // maintd.bin, so a clean-up that matched without the dash would delete a neighbour's files.
  const std::vector<std::string> foreign = {"SI_maintd_bin", "SI_maintd_bin-00000001", "SI_maintdx-1",
                                            "other"};
  for (const auto& n : own) writeFile(dir.file(n), "x");
  for (const auto& n : foreign) writeFile(dir.file(n), "x");
  {
    // The end of this block runs the destructor, which removes the lock and every name with the
    // prefix and the dash, even "SI_maintd-garbage", which holds no number.
    TSingleInstanceGuard first(dir.str(), "maintd");
    ASSERT_EQ(first.Start(), TInstanceRole::First);
  }
  EXPECT_EQ(filesIn(dir.path()), std::set<std::string>(foreign.begin(), foreign.end()));
}

TEST(SingleInstanceGuard, SecondInstanceLeavesFilesOfTheFirstAlone) {
  TempDir dir;
  TSingleInstanceGuard first(dir.str(), "maintd");
  ASSERT_EQ(first.Start(), TInstanceRole::First);
  {
    // Its destructor must not sweep the folder as that of a first instance does, or the running
    // first would lose its lock file and its queue.
    TSingleInstanceGuard second(dir.str(), "maintd", quickAnswer());
    EXPECT_EQ(second.Start(), TInstanceRole::NoAnswer);
  }
  EXPECT_EQ(filesIn(dir.path()).size(), 2u);  // the lock and the unanswered check
}

TEST(SingleInstanceGuard, DifferentExecutableNamesDoNotSeeEachOther) {
  TempDir dir;
  TSingleInstanceGuard a(dir.str(), "maintd");
  TSingleInstanceGuard b(dir.str(), "maintd.bin");
  EXPECT_EQ(a.Start(), TInstanceRole::First);
  EXPECT_EQ(b.Start(), TInstanceRole::First);
  EXPECT_EQ(a.Id(), "SI_maintd");
  // The dot becomes an underscore, so this id begins with the other guard's whole id.
  EXPECT_EQ(b.Id(), "SI_maintd_bin");
  writeFile(dir.file("SI_maintd_bin-00000001"), encodeMessage(kMsgParameters, "exe"));
  // Asked before b, while the request is still there, so false shows that a ignores it and not
  // that it was already served.
  EXPECT_FALSE(a.CheckMessages());
  EXPECT_TRUE(b.CheckMessages());
}

// The system's code for a folder that does not exist.
#ifdef _WIN32
constexpr int kPathNotFound = 3;  // ERROR_PATH_NOT_FOUND
#else
constexpr int kPathNotFound = ENOENT;
#endif

// Only another copy holding the lock makes a later copy; any other failure
// is an error with its reason, not a hand-over to nobody.
TEST(SingleInstanceGuard, LockFileThatCannotBeMadeIsReportedWithItsReason) {
  TempDir dir;
  TSingleInstanceGuard guard(dir.file("missing"), "maintd", quickAnswer());
  try {
    guard.Start();
    // Reached only when Start returns; without it, a missing exception would not be reported as
    // such.
    ADD_FAILURE() << "start() did not throw";
  } catch (const ESingleInstanceError& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find(dir.file("missing")), std::string::npos) << text;
    // Compares with the platform's own wording for the code, so the test does not depend on a
    // fixed message.
    EXPECT_NE(text.find(platform::systemErrorText(kPathNotFound)), std::string::npos) << text;
  }
  EXPECT_FALSE(guard.IsFirstInstance());
}

// Adds short times to quickAnswer for the tests that go on to call WatchPostedRequest.
TSingleInstanceGuard::Options quickWatch() {
  TSingleInstanceGuard::Options o = quickAnswer();
  o.watchLook = std::chrono::milliseconds(10);
  o.takenGrace = std::chrono::milliseconds(300);
  return o;
}

// A start while the first copy ends (it waits for a long git command and
// polls no more) gets no answer; it must take the first one's place instead
// of ending with no daemon left. It withdraws its own requests, so that it
// starts hidden like any first start.
TEST(SingleInstanceGuard, UnansweredStartTakesThePlaceOfAFirstThatEnds) {
  // In a normal end the first's destructor clears the queue; when it dies, the check and the
  // parameters stay and the later guard must remove them itself. The folder must look the same
  // after both.
  for (const bool cleanExit : {true, false}) {
    SCOPED_TRACE(cleanExit ? "first ends normally" : "first dies");
    TempDir dir;
    // A first that dies is only its lock: the kernel drops it, files stay.
    auto first = std::make_unique<TSingleInstanceGuard>(dir.str(), "maintd");
    platform::ExclusiveFile deadFirst;
    if (cleanExit) {
      ASSERT_EQ(first->Start(), TInstanceRole::First);
    } else {
      ASSERT_TRUE(deadFirst.open(dir.file("SI_maintd"), platform::ExclusiveFile::Mode::CreateOrTruncate));
    }
    TSingleInstanceGuard later(dir.str(), "maintd", quickWatch());
    ASSERT_EQ(later.Start(), TInstanceRole::NoAnswer);
    ASSERT_TRUE(later.PostParameters({"exe"}));
    std::thread ending([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      // Only one of the two holds the lock in each round. A normal end also removes the posted
      // request, which then vanishes just as if it had been served, yet the outcome must be
      // BecameFirst and not Taken.
      first.reset();
      deadFirst.close();
    });
    const auto outcome = later.WatchPostedRequest(std::chrono::seconds(10));
    // Joined before the checks, because destroying a thread that is still joinable ends the whole
    // program.
    ending.join();
    EXPECT_EQ(outcome, TWatchOutcome::BecameFirst);
    EXPECT_TRUE(later.IsFirstInstance());
    EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"SI_maintd"});
  }
}

// A first copy that was only busy takes the request later: the start ends.
// One that never does is given up on after the bound, its request queued.
TEST(SingleInstanceGuard, UnansweredStartEndsWhenTheBusyFirstTakesItsRequest) {
  TempDir dir;
  TSingleInstanceGuard first(dir.str(), "maintd");
  ASSERT_EQ(first.Start(), TInstanceRole::First);
  std::vector<std::string> received;
  first.SetParametersHandler([&](const std::vector<std::string>& items) { received = items; });
  TSingleInstanceGuard later(dir.str(), "maintd", quickWatch());
  ASSERT_EQ(later.Start(), TInstanceRole::NoAnswer);
  ASSERT_TRUE(later.PostParameters({"exe", "-admin"}));
  // Nobody polls the first yet, so the 100 ms run out. The request stays in place, and the same
  // guard can watch it again below.
  EXPECT_EQ(later.WatchPostedRequest(std::chrono::milliseconds(100)), TWatchOutcome::GaveUp);

  std::thread busyThenServing([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Two requests wait, the check from Start and the parameters, and each call handles one, so a
    // single call might not reach the parameters.
    while (first.CheckMessages()) {
    }
  });
  EXPECT_EQ(later.WatchPostedRequest(std::chrono::seconds(10)), TWatchOutcome::Taken);
  busyThenServing.join();
  EXPECT_FALSE(later.IsFirstInstance());
  EXPECT_EQ(received, (std::vector<std::string>{"exe", "-admin"}));

  // A start asked to end (a logout) stops watching and takes its requests back.
  const auto before = filesIn(dir.path());
  TSingleInstanceGuard ending(dir.str(), "maintd", quickWatch());
  ASSERT_EQ(ending.Start(), TInstanceRole::NoAnswer);
  ASSERT_TRUE(ending.PostParameters({"exe"}));
  // The callback asks for the stop at once, so the 10 s are never waited out.
  EXPECT_EQ(ending.WatchPostedRequest(std::chrono::seconds(10), [] { return true; }), TWatchOutcome::Stopped);
  EXPECT_EQ(filesIn(dir.path()), before);
}

}  // namespace

namespace {

// The guard lists only its own names: the folder is the user's TEMP.
TEST(FileNamesStartingWith, OnlyNamesWithThePrefixExactly) {
  TempDir dir;
  // The names that must not match each miss in one way: no dash, another character before the
  // dash, lower case, or the prefix not at the start.
  for (const char* name : {"SI_a_exe-0000000A", "SI_a_exe-0000000B-t", "SI_a_exe", "SI_a_exeX-1",
                           "si_a_exe-2", "other-SI_a_exe-3", "x.tmp"})
    writeFile(dir.file(name), "");
  // The listing goes by name alone, so a directory with the prefix is returned too.
  std::filesystem::create_directory(dir.path() / "SI_a_exe-dir");
  const auto names = platform::fileNamesStartingWith(dir.str(), "SI_a_exe-");
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{"SI_a_exe-0000000A", "SI_a_exe-0000000B-t", "SI_a_exe-dir"}));
  // A missing folder gives an empty list, not an exception.
  EXPECT_TRUE(platform::fileNamesStartingWith(dir.file("missing"), "SI_").empty());
}

}  // namespace
