/*
 * Exercises the record store on temporary folders: its paths, the log, the plan and result tables,
 * and the files they leave on disk. A typical test takes a table from the store, opens it, changes
 * the records in memory and stores it back, then compares the file's bytes or reopens the table.
 * StoreFixture supplies an empty folder and a fixed clock, so times and log lines can be compared
 * exactly. Tables opened for update exclude one another, while plain opens and log reads do not
 * wait. Other tests cover failures: refused duplicates, a missing folder and a write cut short.
 */
#include "dm_localdb/dm_localdb.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "dm_localdb/table_errors.h"
#include "dm_localdb/table_format.h"
#include "platform/file_ops.h"
#include "platform/paths.h"
#include "support/temp_dir.h"
#include "table_test_util.h"

using namespace localdbtest;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

const TDateTime Now = EncodeDateTime({2021, 6, 9, 18, 0, 5, 120});

// A store on a temporary folder whose clock reads *now.
struct StoreFixture : ::testing::Test {
  // Members are built in this order and destroyed in reverse, so the folder exists before db opens
  // on it and outlives db. now must precede db too, since the clock lambda copies that pointer
  // when db is initialised.
  TempDir dir;
  std::shared_ptr<TDateTime> now = std::make_shared<TDateTime>(Now);
  TdmLocalDB db{dir.str(), [n = now] { return *n; }};

  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    db.ReadLog(lines);
    return lines;
  }

  // Writes the given log records (rec_time, text) as the log file.
  void writeLog(const std::vector<std::pair<TDateTime, std::string>>& records) {
    // Bypasses AddLog, which stamps records with the store's clock, so that a test can choose each
    // record's time.
    auto log = db.LogTable();
    db.OpenTable(*log);
    for (const auto& [time, text] : records) log->AppendRecord({time, std::string("u"), int32_t{0}, text});
    db.SaveAndCloseTable(*log);
  }
};

TEST(LocalDBPaths, DataDirAndFileNames) {
#ifdef _WIN32
  GTEST_SKIP() << "expects POSIX delimiters and the XDG_DATA_HOME rule";
#endif
  TempDir dir;
  TdmLocalDB db(dir.str() + "/sub/");
  EXPECT_EQ(db.DataDir(), dir.str() + "/sub");
  EXPECT_TRUE(platform::directoryExists(db.DataDir()));
  EXPECT_EQ(db.PlanFileName(), dir.str() + "/sub/plan.data");
  EXPECT_EQ(db.ResultFileName(), dir.str() + "/sub/bkup_result.data");
  EXPECT_EQ(db.LogFileName(), dir.str() + "/sub/bkup_log.data");
  EXPECT_EQ(db.PlanTable()->FileName(), db.PlanFileName());
  EXPECT_EQ(db.LogTable()->FieldDefs(), TdmLocalDB::LogFieldDefs());
  EXPECT_FALSE(db.ResultTable()->Active());

  // Without a folder argument the store derives its path from XDG_DATA_HOME, so the variable must
  // point at the temporary folder before user is constructed, or the test would create folders in
  // the account's real data directory.
  testsupport::ScopedEnv home("XDG_DATA_HOME", dir.str().c_str());
  TdmLocalDB user;
  EXPECT_EQ(user.DataDir(), dir.str() + "/岚舟实业有限公司/岚舟智慧生产系统/电脑维护工具/data");
  EXPECT_TRUE(platform::directoryExists(user.DataDir()));
}

TEST(LocalDBPaths, JoinPathAddsOneDelimiterAndDropsLeadingOnes) {
  const std::string d(1, platform::pathDelimiter());
  // Only the second part loses delimiters: "a//" joined with "//b" gives "a//b", keeping both
  // slashes of the first. An empty first part still gets one, so "" and "b" give "/b".
  const struct {
    std::string first, part, joined;
  } cases[] = {
      {"a", "b", "a" + d + "b"},
      {"a" + d, d + "b", "a" + d + "b"},
      {"a" + d + d, d + d + "b", "a" + d + d + "b"},
      {"", "b", d + "b"},
      {"a", "", "a" + d},
      {"a" + d, "", "a" + d},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::joinPath(c.first, c.part), c.joined) << c.first << " + " << c.part;
  EXPECT_EQ(platform::withTrailingDelimiter("a"), "a" + d);
}

TEST_F(StoreFixture, FirstAddLogCreatesTheFileWithThatRecord) {
  db.AddLog(std::string(AppTitle), llInfo, "收到IPCCLient消息: req:close");
  // 114 bytes come before the first record (106 of header, then a 4-byte marker and the 4-byte
  // data length), one log record takes 2073 and the end marker 4, which makes 2191.
  EXPECT_EQ(readFile(db.LogFileName()).size(), 114u + 2073 + 4);
  EXPECT_EQ(logLines(), std::vector<std::string>{
                            "2021-06-09 18:00:05.120 [信息] 岚舟电脑维护精灵> 收到IPCCLient消息: req:close"});
}

TEST_F(StoreFixture, LogLinesShowLevelUserAndCutTexts) {
  db.AddLog("li", llWarn, "磁盘快满了");
  // Both texts exceed their fields: of the 60 bytes of name 50 are kept, of the 2500 bytes of text
  // 2000. The cut raises no error.
  db.AddLog(std::string(60, 'n'), llError, std::string(2500, 't'));
  const auto lines = logLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "2021-06-09 18:00:05.120 [警告] li> 磁盘快满了");
  EXPECT_EQ(lines[1],
            "2021-06-09 18:00:05.120 [错误] " + std::string(50, 'n') + "> " + std::string(2000, 't'));
}

TEST_F(StoreFixture, AReadOnlyStoreReadsWithoutLocksAndRefusesEveryWrite) {
  db.AddLog("li", llWarn, "磁盘快满了");
  const std::string logBytes = readFile(db.LogFileName());
  const std::vector<std::string> expected = logLines();
  // Removed so that the check at the end means something: had the reader taken a lock, the lock
  // file would be back.
  for (const char* lock : {"bkup_log.data.lock", "bkup_log.data.lockq"})
    std::filesystem::remove(dir.file(lock));

  const auto reader = TdmLocalDB::ReadOnly(dir.str());
  const auto absent = TdmLocalDB::ReadOnly(dir.file("absent"));
  std::vector<std::string> lines;
  reader->ReadLog(lines);
  EXPECT_EQ(lines, expected);
  EXPECT_THROW(reader->AddLog("li", llInfo, "x"), EStoreError);
  auto log = reader->LogTable();
  reader->OpenTable(*log);
  // Changing the table in memory is allowed even here; the refusal comes when it is stored, and
  // the log file keeps its bytes.
  log->Clear();
  EXPECT_THROW(reader->SaveAndCloseTable(*log), EStoreError);
  EXPECT_FALSE(reader->EmptyLog());
  EXPECT_EQ(readFile(db.LogFileName()), logBytes);
  EXPECT_FALSE(std::filesystem::exists(dir.file("bkup_log.data.lock")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("absent")));
}

TEST_F(StoreFixture, AddLogPrunesRecordsOf32DaysAndMore) {
  const double hour = 1.0 / 24, msec = 1.0 / MSecsPerDay;
  // The limit applies to the distance from the clock in both directions and is exclusive: exactly
  // 32 days is dropped, a millisecond less is kept, and of the future records the one 31 days
  // ahead stays while the one 40 days ahead goes.
  writeLog({{Now - 40, "40 days old"},
            {Now - 32, "32 days old"},
            {Now - 31 - 23 * hour, "31 days 23 hours old"},
            {Now - 32 + msec, "one millisecond under 32 days"},
            {Now - 1, "yesterday"},
            {Now + 31, "31 days ahead"},
            {Now + 40, "40 days ahead"}});
  // Pruning happens as part of this append; the survivors keep their order and the new record goes
  // last.
  db.AddLog("u", llSucc, "new");
  std::vector<std::string> texts;
  auto log = db.LogTable();
  db.OpenTable(*log);
  for (; !log->Eof(); log->Next()) {
    texts.push_back(log->FieldAsString("log_text"));
    EXPECT_LT(std::fabs(Now - log->FieldAsDateTime("rec_time")), 32.0);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"31 days 23 hours old", "one millisecond under 32 days",
                                             "yesterday", "31 days ahead", "new"}));
}

TEST_F(StoreFixture, OnAddedRunsAfterTheRecordIsStoredAndNotOnFailure) {
  std::vector<std::string> seen;
  // The callback reads the log itself, so it sees one line only if the record is already in the
  // file when it runs.
  db.AddLog("u", llInfo, "one", [&] { seen = logLines(); });
  EXPECT_EQ(seen.size(), 1u);

  // Four zero bytes read as a start marker of 0, so the file cannot be decoded and must be left
  // alone, not replaced by a new log.
  writeFile(db.LogFileName(), std::string(4, '\0'));
  bool called = false;
  const auto start = std::chrono::steady_clock::now();
  try {
    db.AddLog("u", llInfo, "two", [&] { called = true; });
    FAIL();
  } catch (const ETableFormatError& e) {
    EXPECT_STREQ(e.what(), "Wrong data stream marker at position 0. Got 0, expected 1");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));  // raised without retrying
  EXPECT_FALSE(called);
  EXPECT_EQ(readFile(db.LogFileName()), std::string(4, '\0'));
  // The stale line shows that ReadLog clears its output even when it then throws, so a caller is
  // not left with old lines.
  std::vector<std::string> lines{"stale"};
  EXPECT_THROW(db.ReadLog(lines), ETableFormatError);
  EXPECT_TRUE(lines.empty());
}

TEST_F(StoreFixture, EmptyLogStartsANewFile) {
  EXPECT_FALSE(db.EmptyLog());
  db.AddLog("u", llInfo, "a");
  db.AddLog("u", llInfo, "b");
  EXPECT_TRUE(db.EmptyLog());
  EXPECT_TRUE(logLines().empty());
  db.AddLog("u", llInfo, "c");
  EXPECT_EQ(logLines().size(), 1u);
  // EmptyLog does not depend on the old contents: a file that AddLog would refuse because of its
  // marker can still be emptied.
  writeFile(db.LogFileName(), "damaged");
  EXPECT_TRUE(db.EmptyLog());
}

TEST_F(StoreFixture, RewritingWithoutRecordsDeletesTheFile) {
  auto plans = db.PlanTable();
  db.OpenTable(*plans);
  plans->AppendRecord({std::string("li"), EncodeTime(17, 30, 0, 0), std::string("/home/li")});
  db.SaveAndCloseTable(*plans);
  ASSERT_TRUE(platform::fileExists(db.PlanFileName()));
  EXPECT_FALSE(plans->Active());

  db.OpenTable(*plans);
  ASSERT_EQ(plans->RecordCount(), 1u);
  // Storing an opened table without records deletes its file, and opening a table without a file
  // gives an empty, active one, so the two states match. A table that was never opened has no
  // records either, which is why storing it has to be refused.
  plans->Clear();
  db.SaveAndCloseTable(*plans);
  EXPECT_FALSE(platform::fileExists(db.PlanFileName()));
  db.OpenTable(*plans);
  EXPECT_TRUE(plans->IsEmpty());
  EXPECT_THROW(db.SaveAndCloseTable(*db.ResultTable()), EStoreError);  // never opened
}

// A table read without the lock reads its records from the file itself
// until it is stored: storing it over that file (which Windows refuses while
// the file is mapped) or emptying it must not lose or garble a record.
TEST_F(StoreFixture, ATableReadFromItsFileIsStoredBackOverIt) {
  auto plans = db.PlanTable();
  db.OpenTable(*plans);
  for (const char* user : {"li", "wang", "zhao"}) {
    plans->AppendRecord({std::string(user), EncodeTime(17, 30, 0, 0), "/home/" + std::string(user)});
  }
  db.SaveAndCloseTable(*plans);

  db.OpenTable(*plans);
  plans->First();
  // With li gone, First() must land on wang both before and after the table is stored.
  plans->Delete();
  plans->AppendRecord({std::string("王"), EncodeTime(8, 5, 0, 0), std::string("/home/wang2")});
  db.StoreTable(*plans);  // stays open, its records still readable
  plans->First();
  EXPECT_EQ(plans->FieldAsString("bkup_path"), "/home/wang");
  db.SaveAndCloseTable(*plans);

  db.OpenTable(*plans);
  std::vector<std::string> rows;
  for (plans->First(); !plans->Eof(); plans->Next()) {
    rows.push_back(plans->FieldAsString("user_name") + " " + plans->FieldAsString("bkup_time") + " " +
                   plans->FieldAsString("bkup_path"));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"wang 17:30:00.000 /home/wang", "zhao 17:30:00.000 /home/zhao",
                                            "王 08:05:00.000 /home/wang2"}));
  // Delete makes the following record current, so the loop needs no Next; calling it would skip
  // records.
  for (plans->First(); !plans->IsEmpty();) plans->Delete();
  db.SaveAndCloseTable(*plans);
  EXPECT_FALSE(platform::fileExists(db.PlanFileName()));
}

// Records another program left in a state other than 2 read as usual and
// are stored in state 2; reading changes nothing in the file.
TEST_F(StoreFixture, RecordsInAnotherStateAreReadAndStoredInState2) {
  auto plans = db.PlanTable();
  db.OpenTable(*plans);
  for (const char* user : {"li", "wang", "zhao"}) {
    plans->AppendRecord({std::string(user), EncodeTime(9, 0, 0, 0), std::string("/srv")});
  }
  // The bytes are made in memory, altered and written by hand, because storing through the table
  // would put every state back to 2.
  std::string bytes = EncodeTable(*plans);
  plans->Close();
  const size_t recordSize = plans->Layout().RecordSize();
  const size_t end = bytes.size() - 4;  // the end marker follows the records
  // The state is the last 4 bytes of a record, counted back here from the end marker. With records
  // of 319 bytes, record 2 has it at end - 4 and record 1 at end - 323.
  auto stateAt = [&](size_t record) { return end - (3 - record) * recordSize + recordSize - 4; };
  bytes.replace(stateAt(1), 4, le32(0));
  bytes.replace(stateAt(2), 4, le32(5));
  writeFile(db.PlanFileName(), bytes);

  db.OpenTable(*plans);
  ASSERT_EQ(plans->RecordCount(), 3u);
  plans->Next();
  plans->Next();
  EXPECT_EQ(plans->FieldAsString("user_name"), "zhao");
  EXPECT_EQ(readFile(db.PlanFileName()), bytes);
  db.SaveAndCloseTable(*plans);
  const std::string stored = readFile(db.PlanFileName());
  // The offsets still fit, as the stored file has the same header and three records of the same
  // size.
  for (size_t record = 0; record < 3; ++record) EXPECT_EQ(readLe32(stored, stateAt(record)), 2) << record;
}

// A table larger than the pieces it is written in, read from its file and
// stored back with one more record, gives the bytes of the same table made
// in memory: records copied from the old file keep their place, and one left
// in another state deep in the file is stored in state 2.
TEST_F(StoreFixture, ALargeTableStoredBackKeepsEveryRecord) {
  constexpr int Records = 600;  // several 64 KiB pieces
  auto plans = [](int count) {
    auto table = openTable(TdmLocalDB::PlanFieldDefs());
    for (int i = 0; i < count; ++i) {
      table->AppendRecord({"user" + std::to_string(i), EncodeTime(9, 0, 0, 0), "/srv/" + std::to_string(i)});
    }
    return table;
  };
  std::string bytes = EncodeTable(*plans(Records));
  const size_t recordSize = plans(0)->Layout().RecordSize();
  // Start of the first record, found from the end because the header's length depends on the field
  // names. Record 450 begins 450 * 319 = 143550 bytes further on, beyond the first 128 KiB.
  const size_t data = bytes.size() - 4 - Records * recordSize;
  bytes.replace(data + 450 * recordSize + recordSize - 4, 4, le32(7));
  writeFile(db.PlanFileName(), bytes);

  auto table = db.PlanTable();
  db.OpenTableForUpdate(*table);
  table->AppendRecord(
      {"user" + std::to_string(Records), EncodeTime(9, 0, 0, 0), "/srv/" + std::to_string(Records)});
  db.SaveAndCloseTable(*table);
  EXPECT_EQ(readFile(db.PlanFileName()), EncodeTable(*plans(Records + 1)));
}

// A table with a unique text field refuses, while it is written, a record
// appended since it was read whose text another record has, wherever that
// one lies (in the file's first, a middle or its last piece, appended too,
// null against ""), and the file stays as it was; a record deleted first
// counts no more.
TEST_F(StoreFixture, AUniqueTextRefusesAnAppendedDuplicateAndKeepsTheFile) {
  constexpr int Records = 600;  // several 64 KiB pieces
  const TDateTime nine = EncodeTime(9, 0, 0, 0);
  auto table = openTable(TdmLocalDB::PlanFieldDefs(), db.PlanFileName());
  for (int i = 0; i < Records; ++i)
    table->AppendRecord({"user" + std::to_string(i), nine, std::string("/srv")});
  table->AppendRecord({TFieldValue{}, nine, std::string("/srv")});  // no user name
  table->StoreToFile();
  const std::string bytes = readFile(db.PlanFileName());

  // Captures by value because the closure is kept in cases and runs after append has returned,
  // when the string behind the reference parameter is gone.
  auto append = [&](const std::string& user) {
    return [=](TMemTable& t) { t.AppendRecord({user, nine, std::string("/new")}); };
  };
  auto deleteThenAppend = [&](size_t record, const std::string& user) {
    return [=](TMemTable& t) {
      t.First();
      for (size_t i = 0; i < record; ++i) t.Next();
      t.Delete();
      t.AppendRecord({user, nine, std::string("/new")});
    };
  };
  const struct Case {
    std::string what;
    std::function<void(TMemTable&)> change;
    // An empty string differs from nullopt: the case of the null name expects "" in the message,
    // so the loop asks whether the optional is set, not whether its text is empty.
    std::optional<std::string> refusedText;  // none when stored
  } cases[] = {
      {"a new name", append("user600"), std::nullopt},
      {"the first record's name", append("user0"), "user0"},
      {"a name in the middle", append("user450"), "user450"},
      {"the last named record's name", append("user599"), "user599"},
      {"an empty name against a null one", append(""), ""},
      {"a new name twice",
       [&](TMemTable& t) {
         append("new")(t);
         append("new")(t);
       },
       "new"},
      {"the name of the first record, deleted first", deleteThenAppend(0, "user0"), std::nullopt},
      {"the name of a middle record, deleted first", deleteThenAppend(300, "user300"), std::nullopt},
  };
  for (const Case& c : cases) {
    // Each case needs the original bytes again, since a case that stores rewrites the file. plans
    // ends with the loop body, which gives up its hold before the next OpenTableForUpdate.
    writeFile(db.PlanFileName(), bytes);
    auto plans = db.PlanTable();
    db.OpenTableForUpdate(*plans);
    // Only marks the field; duplicates are looked for when the table is stored, so the appends
    // made by change succeed in every case.
    plans->SetUniqueText("user_name");
    c.change(*plans);
    // Taken before storing, as SaveAndCloseTable closes the table. The file has 601 records, so a
    // plain append gives 602 and a delete followed by an append 601.
    const size_t count = plans->RecordCount();
    if (c.refusedText) {
      try {
        db.SaveAndCloseTable(*plans);
        ADD_FAILURE() << c.what << ": stored";
      } catch (const EDuplicateKey& e) {
        EXPECT_EQ(e.what(), "Duplicate text in field \"user_name\": \"" + *c.refusedText + "\"") << c.what;
      }
      plans->Close();
      EXPECT_EQ(readFile(db.PlanFileName()), bytes) << c.what;
      EXPECT_FALSE(platform::fileExists(db.PlanFileName() + ".tmp")) << c.what;
    } else {
      db.SaveAndCloseTable(*plans);
      db.OpenTable(*plans);
      EXPECT_EQ(plans->RecordCount(), count) << c.what;
      // RecNo counts from 0, so this stops on the last record, where the appended one must be.
      for (plans->First(); plans->RecNo() + 1 < count;) plans->Next();
      EXPECT_EQ(plans->FieldAsString("bkup_path"), "/new") << c.what;
    }
  }

  // Only a text field can be unique.
  auto plans = db.PlanTable();
  db.OpenTableForUpdate(*plans);
  // The field's type is not checked here: the error is raised by StoreTable.
  plans->SetUniqueText("bkup_time");
  append("x")(*plans);
  try {
    db.StoreTable(*plans);
    ADD_FAILURE() << "stored";
  } catch (const EStoreError& e) {
    EXPECT_STREQ(e.what(), "Invalid type conversion of field \"bkup_time\"");
  }
}

TEST_F(StoreFixture, FileWithOtherLayoutIsReadByItsOwnLayout) {
  // The plan's field names in another order and with other sizes, plus an extra field. The path
  // holds 10 bytes, so "/srv/data/x" is stored as "/srv/data/".
  TMemTable other(db.PlanFileName(), {{"bkup_path", 10, 1, false},
                                      {"note", 0, 3, false},
                                      {"user_name", 5, 1, false},
                                      {"bkup_time", 0, 10, false}});
  other.OpenEmpty();
  other.AppendRecord({std::string("/srv/data/x"), int32_t{9}, std::string("wang"), 0.75});
  other.StoreToFile();

  auto plans = db.PlanTable();
  // Opening takes over the definitions found in the file, so fields have to be looked up by name
  // and not by the plan's usual positions.
  db.OpenTable(*plans);
  EXPECT_EQ(plans->FieldDefs(), other.FieldDefs());
  EXPECT_EQ(plans->FieldAsString("user_name"), "wang");
  EXPECT_EQ(plans->FieldAsString("bkup_path"), "/srv/data/");
  EXPECT_EQ(plans->FieldAsDateTime("bkup_time"), 0.75);

  // A log file without the level field: appending needs it.
  TMemTable log(db.LogFileName(), {{"rec_time", 0, 11, false}, {"log_text", 20, 1, false}});
  log.OpenEmpty();
  log.AppendRecord({Now, std::string("x")});
  log.StoreToFile();
  try {
    db.AddLog("u", llInfo, "y");
    FAIL();
  } catch (const EStoreError& e) {
    // The file lacks user_name as well as the level, and user_name is the one reported.
    EXPECT_STREQ(e.what(), "Field not found : \"user_name\"");
  }
}

TEST_F(StoreFixture, AnUpdateHoldsItsTableUntilReleaseWhileReadersGoOn) {
  writeLog({{Now, "old"}});
  auto first = db.ResultTable();
  db.OpenTableForUpdate(*first);
  std::atomic<bool> opened{false};
  std::thread other([&] {
    auto second = db.ResultTable();
    db.OpenTableForUpdate(*second);
    opened = true;
  });
  // Readers take no lock: neither the table held for update nor the log
  // keeps them waiting.
  auto reader = db.ResultTable();
  EXPECT_NO_THROW(db.OpenTable(*reader));
  EXPECT_EQ(logLines().size(), 1u);
  // Gives the other thread time to reach OpenTableForUpdate; without the pause, opened could be
  // false merely because that thread had not run yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(opened);
  // Has to come before join(), since the other thread is waiting for this very table.
  first.reset();  // releasing the copy releases the table
  other.join();
  EXPECT_TRUE(opened);
}

TEST(LocalDBMissingFolder, ReadsAreEmptyAndCreateNothingStoresFailToCreate) {
  TempDir dir;
  TdmLocalDB db(dir.file("data"));
  // The constructor creates the folder, so it is removed afterwards to get a store whose folder is
  // missing.
  std::filesystem::remove(dir.file("data"));
  std::vector<std::string> lines{"stale"};
  db.ReadLog(lines);
  EXPECT_TRUE(lines.empty());
  auto plans = db.PlanTable();
  db.OpenTable(*plans);
  EXPECT_TRUE(plans->IsEmpty());
  EXPECT_TRUE(std::filesystem::is_empty(dir.str()));

  try {
    db.AddLog("u", llInfo, "nowhere to go");
    FAIL();
  } catch (const EFileAccessError& e) {
    // The system's reason follows this prefix and differs between platforms, so only its presence
    // is checked.
    const std::string prefix = "Unable to create file \"" + db.LogFileName() + "\": ";
    EXPECT_EQ(std::string(e.what()).substr(0, prefix.size()), prefix);
    EXPECT_GT(std::string(e.what()).size(), prefix.size()) << "the reason is missing";
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.str()));
}

TEST_F(StoreFixture, ThreadsAppendingTogetherLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is copied because the loop variable changes while the thread runs; db is shared by
    // reference, so all appends go through one store.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) db.AddLog("t" + std::to_string(t), llInfo, std::to_string(i));
    });
  }
  for (auto& thread : threads) thread.join();
  // 4 threads with 50 appends each make 200. Two rewrites based on the same old contents would
  // lose a record and show up here.
  EXPECT_EQ(logLines().size(), 200u);
}

#ifndef _WIN32  // needs fork and a file size limit
// A rewrite that fails half-way (here: the file size limit) leaves the old
// file as it was and no temporary file behind.
TEST_F(StoreFixture, FailedWriteKeepsTheOldFile) {
  writeLog({{Now, "old"}});
  const std::string before = readFile(db.LogFileName());
  // The limit applies to a whole process, so it is set in a child and the test process keeps its
  // own.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default, exceeding the limit ends the process with this signal; when it is ignored, the
    // write fails with an error the store can report.
    signal(SIGXFSZ, SIG_IGN);
    // The old log has 2191 bytes. With 20 more records the new one would need 114 + 21 * 2073 + 4
    // = 43651, so the write begins and then stops at the limit.
    rlimit limit{20000, 20000};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
      auto log = db.LogTable();
      db.OpenTable(*log);
      for (int i = 0; i < 20; ++i) log->AppendRecord({Now, std::string("u"), int32_t{0}, std::string("new")});
      db.SaveAndCloseTable(*log);
    } catch (const EStoreError& e) {
      // _exit skips destructors, so the child does not tear down the fixture its parent still
      // uses. Code 0 means the expected message, 3 another store error and 4 that the write went
      // through.
      _exit(std::string(e.what()).rfind("Unable to write file \"" + db.LogFileName() + "\": ", 0) == 0 ? 0
                                                                                                       : 3);
    }
    _exit(4);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readFile(db.LogFileName()), before);
  EXPECT_FALSE(platform::fileExists(db.LogFileName() + ".tmp"));
}

#endif

}  // namespace
