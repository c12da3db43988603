// The software-library client against a real server (scripts/with-mariadb.sh).
#include "dm_upgrader/dm_upgrader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "dm_upgrader/download_file.h"
#include "platform/process_id.h"
#include "support/dir_listing.h"
#include "support/software_lib_server.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::filesIn;
using testsupport::readFile;
using testsupport::TempDir;

// A title of this test alone, so tests may run side by side on one server.
std::string UniqueTitle(const std::string& stem = "岚舟电脑维护精灵发行版") {
  // Calls within one test give the same title, so tests that need several add a suffix of their
  // own.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return stem + "-" + info->name() + "-" + std::to_string(platform::currentProcessId());
}

// Repeatable filler: the same size and seed give the same bytes. Each step is a linear
// congruential generator that wraps at 32 bits, and the top byte is taken because the low bits of
// such a generator repeat quickly. With seed 0, x starts at 1, becomes 0x41C67EA6, and the first
// byte is 0x41.
std::string Bytes(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

// The assertion returns from this helper alone: the calling test is marked as failed but runs on.
void WriteFile(const std::string& path, const std::string& bytes) {
  ASSERT_TRUE(testsupport::writeFile(path, bytes)) << path;
}

// Everything the library holds for a title: its rows and a digest of each part.
std::vector<std::string> Snapshot(testdb::Admin& admin, const std::string& title) {
  // Title rows come first, then the parts, both in a fixed order, so two snapshots can be compared
  // with ==. The digest reveals a part whose content changed at equal length without fetching the
  // data. An unknown title gives an empty list.
  std::vector<std::string> rows = admin.Rows(
      "select sw_id, sw_name, sw_version, version_num, target_platform, file_name, is_visible from "
      "software_title "
      "where sw_name=:t order by sw_id",
      {{"t", title}});
  for (const std::string& part : admin.Rows(
           "select d.sw_id, d.part_no, length(d.file_data), md5(d.file_data) from software_file_data d join "
           "software_title t on t.sw_id=d.sw_id where t.sw_name=:t order by d.sw_id, d.part_no",
           {{"t", title}}))
    rows.push_back(part);
  return rows;
}

// A title nobody has published is an ordinary answer, not an error: both calls return "" and the
// target folder stays empty.
TEST(DmUpgraderServer, TitleWithoutRowGivesEmptyVersionAndNoFile) {
  REQUIRE_TEST_SERVER();
  auto reader = testdb::Upgrader("READER");
  ASSERT_TRUE(reader->IsLibraryLoaded());
  TempDir dir;
  EXPECT_EQ(reader->GetNewestVersion(UniqueTitle(), "Linux64"), "");
  EXPECT_EQ(reader->DownloadSoftware(dir.str(), UniqueTitle(), "Linux64"), "");
  EXPECT_TRUE(filesIn(dir.path()).empty());
}

TEST(DmUpgraderServer, UploadsAreStoredInPartsAndDownloadWhole) {
  REQUIRE_TEST_SERVER();
  struct Case {
    size_t size;
    std::vector<std::string> partSizes;
  };
  // Sizes around the part limit of 1048576 bytes: an empty file has a title row but no parts,
  // exactly two parts' worth adds no empty third one, and one byte more spills into part 2.
  const Case cases[] = {
      {0, {}},
      {2097152, {"0|1048576", "1|1048576"}},
      {2097153, {"0|1048576", "1|1048576", "2|1"}},
  };
  auto publisher = testdb::Upgrader("PUBLISHER");
  auto reader = testdb::Upgrader("READER");
  testdb::Admin admin;
  TempDir source, target;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // One title per size, so the queries below find a single row each time.
    const std::string title = UniqueTitle() + "-" + std::to_string(c.size);
    const std::string bytes = Bytes(c.size, static_cast<unsigned>(c.size));
    const std::string file = source.file("maintd " + std::to_string(c.size) + ".bin");
    WriteFile(file, bytes);
    publisher->UploadSoftware(title, file, "Linux64", "2021-06-10 08:00:00", 1623283200);

    // The last column shows that a fresh upload is stored with is_visible 0.
    EXPECT_EQ(admin.Rows("select sw_version, version_num, target_platform, file_name, is_visible from "
                         "software_title where sw_name=:t",
                         {{"t", title}}),
              std::vector<std::string>{"2021-06-10 08:00:00|1623283200|Linux64|maintd " +
                                       std::to_string(c.size) + ".bin|0"});
    EXPECT_EQ(
        admin.Rows("select d.part_no, length(d.file_data) from software_file_data d join software_title t on "
                   "t.sw_id=d.sw_id where t.sw_name=:t order by d.part_no",
                   {{"t", title}}),
        c.partSizes);

    // Found although is_visible is 0: the reader's lookup does not depend on that flag. The
    // platform does count, as the next line shows.
    EXPECT_EQ(reader->GetNewestVersion(title, "Linux64"), "2021-06-10 08:00:00");
    EXPECT_EQ(reader->GetNewestVersion(title, "Win64"), "");
    const std::string written = reader->DownloadSoftware(target.str(), title, "Linux64");
    EXPECT_EQ(written, target.file("maintd " + std::to_string(c.size) + ".bin"));
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(readFile(written) == bytes) << "downloaded bytes differ";
  }
  // Only the downloaded files remain: no temporary file is left behind.
  EXPECT_EQ(filesIn(target.path()).size(), std::size(cases));
}

TEST(DmUpgraderServer, ReuploadKeepsIdAndVisibilityAndReplacesParts) {
  REQUIRE_TEST_SERVER();
  auto publisher = testdb::Upgrader("PUBLISHER");
  testdb::Admin admin;
  TempDir source;
  const std::string title = UniqueTitle();
  WriteFile(source.file("old.exe"), Bytes(1500000, 1));
  // 1500000 bytes make two parts, 1048576 and 451424 bytes long. The replacement fits in one, so a
  // part 1 left over from this upload would show up below.
  publisher->UploadSoftware(title, source.file("old.exe"), "Win64", "2021-06-09 13:12:28", 1623215548);
  const std::string id =
      admin.Rows("select sw_id from software_title where sw_name=:t", {{"t", title}}).at(0);
  // Set by hand because uploads store 0; finding 1 after the second upload proves that replacing a
  // row leaves the flag alone.
  admin.Exec("update software_title set is_visible=1 where sw_name=:t", {{"t", title}});

  // The same version again replaces that row; another version is a row of its own.
  WriteFile(source.file("new.exe"), Bytes(10, 2));
  publisher->UploadSoftware(title, source.file("new.exe"), "Win64", "2021-06-09 13:12:28", 1623215549);
  EXPECT_EQ(
      admin.Rows("select sw_id, sw_version, version_num, file_name, is_visible from software_title where "
                 "sw_name=:t",
                 {{"t", title}}),
      std::vector<std::string>{id + "|2021-06-09 13:12:28|1623215549|new.exe|1"});
  // Both the length and the count matter: part 0 is the new file's 10 bytes, and the old part 1 is
  // gone.
  EXPECT_EQ(
      admin.Rows("select part_no, length(file_data) from software_file_data where sw_id=:id", {{"id", id}}),
      std::vector<std::string>{"0|10"});
  // The file is unchanged and just the version text differs, which is enough for a second row.
  // That row starts invisible, while the first keeps its flag.
  publisher->UploadSoftware(title, source.file("new.exe"), "Win64", "2021-06-10 08:00:00", 1623283200);
  EXPECT_EQ(admin.Rows("select sw_version, is_visible from software_title where sw_name=:t order by sw_id",
                       {{"t", title}}),
            (std::vector<std::string>{"2021-06-09 13:12:28|1", "2021-06-10 08:00:00|0"}));
}

TEST(DmUpgraderServer, FailedUploadLeavesLibraryAsBefore) {
  REQUIRE_TEST_SERVER();
  auto publisher = testdb::Upgrader("PUBLISHER");
  testdb::Admin admin;
  TempDir source;
  const std::string title = UniqueTitle();
  WriteFile(source.file("v1.exe"), Bytes(1048577, 3));
  // One byte over the part limit gives two parts, so the comparison below would also notice if
  // just some of them came back.
  publisher->UploadSoftware(title, source.file("v1.exe"), "Win64", "2021-06-09 13:12:28", 1623215548);
  const std::vector<std::string> before = Snapshot(admin, title);
  ASSERT_EQ(before.size(), 3u);  // the row and its two parts

  // A file that cannot be opened, and one that opens but cannot be read:
  // both fail after the row was updated and the old parts deleted.
  fs::create_directory(source.path() / "a folder.exe");
  for (const std::string& path : {source.file("missing.exe"), source.file("a folder.exe")}) {
    SCOPED_TRACE(path);
    try {
      publisher->UploadSoftware(title, path, "Win64", "2021-06-10 08:00:00", 1623283200);
      ADD_FAILURE() << "the upload of an unreadable file succeeded";
    } catch (const ESoftwareLibError& e) {
      // The message has to name the file, for whoever runs the upload to know which one failed.
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    // Comparing after each path matters: the second failure starts from what the first one left
    // behind.
    EXPECT_EQ(Snapshot(admin, title), before);
  }

  // A new title whose upload fails leaves no row.
  const std::string newTitle = title + "-new";
  // Here the failing upload would have inserted its title row instead of updating one, so the
  // rollback must remove the row altogether.
  EXPECT_THROW(publisher->UploadSoftware(newTitle, source.file("missing.exe"), "Win64", "v", 1),
               ESoftwareLibError);
  EXPECT_TRUE(Snapshot(admin, newTitle).empty());
}

TEST(DmUpgraderServer, UploadWhoseConnectionIsKilledMidwayChangesNothing) {
  REQUIRE_TEST_SERVER();
  testdb::Admin admin;
  // A publisher account of this test alone: the killer must not hit the
  // uploads of tests running beside it.
  const std::string user = "pub" + std::to_string(platform::currentProcessId());
  admin.Exec("create user '" + user + "'@'127.0.0.1' identified by 'asdfghjkl'");
  admin.Exec("grant select, insert, update, delete on software_lib.* to '" + user + "'@'127.0.0.1'");
  SoftwareLibSettings settings = testdb::Account("PUBLISHER");
  settings.user = user;
  settings.password = "asdfghjkl";
  // The upgrader logs in with the temporary account, which lets the watcher pick out its
  // connection in the process list by user name.
  auto publisher = std::make_unique<TdmUpgrader>(TdmUpgrader::Options{testdb::ClientLibrary(), settings});
  TempDir source;
  const std::string title = UniqueTitle();
  WriteFile(source.file("v1.exe"), Bytes(3000000, 4));
  // 3000000 bytes are stored as three parts, the last one 902848 bytes long; this is the state the
  // interrupted upload must leave untouched.
  publisher->UploadSoftware(title, source.file("v1.exe"), "Win64", "2021-06-09 13:12:28", 1623215548);
  const std::vector<std::string> before = Snapshot(admin, title);
  const std::string id =
      admin.Rows("select sw_id from software_title where sw_name=:t", {{"t", title}}).at(0);

  // A second connection waits until the upload has stored some parts of
  // this title (seen as its running statements), then kills it.
  WriteFile(source.file("v2.exe"), Bytes(48 * 1048576, 5));
  // Ends the watcher's loop when the upload finishes without being caught; otherwise the join
  // below would wait forever.
  std::atomic<bool> done{false};
  std::atomic<int> kills{0};
  std::thread killer([&] {
    // A connection of its own, since this thread queries while the main thread is busy uploading.
    testdb::Admin watcher;
    while (!done) {
      // The statement text appears only while an insert is running. Between two parts there is
      // nothing to match, hence the short pause and another look.
      for (const std::string& row :
           watcher.Rows("select id from information_schema.processlist where user=:u and info like :i",
                        {{"u", user}, {"i", "insert into software_file_data%"}})) {
        // A few parts in is mid-way.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        watcher.Kill(std::stoul(row));
        ++kills;
        // One kill is enough. Leaving here also keeps the count at 1, which the test checks at the
        // end.
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  try {
    // 48 parts of 1 MiB keep the upload running long enough for the watcher to see it and strike
    // before the commit.
    publisher->UploadSoftware(title, source.file("v2.exe"), "Win64", "2021-06-10 08:00:00", 1623283200);
    ADD_FAILURE() << "the upload was not interrupted";
  } catch (const ESoftwareLibError& e) {
    // Which code arrives depends on when the kill lands: 2013 is a connection lost during a query,
    // 2006 a server that has gone away, and 1927 MariaDB's report of a killed connection.
    EXPECT_TRUE(e.code() == 2013 || e.code() == 2006 || e.code() == 1927) << e.code() << " " << e.what();
  }
  done = true;
  // Joined before kills is read and before the locals that the thread captured by reference go out
  // of scope.
  killer.join();
  EXPECT_EQ(kills, 1);
  // The old parts were deleted early in the interrupted transaction, so equality here shows that
  // the server rolled everything back when the connection died.
  EXPECT_EQ(Snapshot(admin, title), before);
  EXPECT_EQ(admin.Rows("select sw_id from software_title where sw_name=:t", {{"t", title}}),
            std::vector<std::string>{id});
  admin.Exec("drop user '" + user + "'@'127.0.0.1'");
}

// Publishers at the same time: without taking turns the server picks one as
// a deadlock victim (gap locks of the parts table).
TEST(DmUpgraderServer, SimultaneousUploadsAllSucceed) {
  REQUIRE_TEST_SERVER();
  TempDir source;
  // One byte over the limit, so each upload writes two rows to the parts table.
  WriteFile(source.file("two parts.bin"), Bytes(1048577, 6));
  std::atomic<int> failures{0};
  std::vector<std::thread> publishers;
  for (int t = 0; t < 3; ++t) {
    // t is copied because the loop goes on changing it while the threads start; the rest outlives
    // them thanks to the join below. Each thread has its own upgrader.
    publishers.emplace_back([&, t] {
      auto publisher = testdb::Upgrader("PUBLISHER");
      for (int i = 0; i < 4; ++i) {
        try {
          // Titles differ by thread and round, for example "-2-3", so the publishers never compete
          // for the same title, just for the shared tables. In all there are 3 x 4 x 2 = 24
          // uploads.
          const std::string title = UniqueTitle() + "-" + std::to_string(t) + "-" + std::to_string(i);
          publisher->UploadSoftware(title, source.file("two parts.bin"), "Linux64", "v1", 1);
          publisher->UploadSoftware(title, source.file("two parts.bin"), "Linux64", "v2", 2);
        } catch (const ESoftwareLibError& e) {
          // Caught inside the thread, as an exception leaving a thread function would end the
          // whole test program.
          ++failures;
          ADD_FAILURE() << e.code() << " " << e.what();
        }
      }
    });
  }
  for (std::thread& publisher : publishers) publisher.join();
  EXPECT_EQ(failures, 0);
}

TEST(DmUpgraderServer, ReadingTakesGreatestVersionNumPublishingReplacesOnlyItsOwnVersion) {
  REQUIRE_TEST_SERVER();
  testdb::Admin admin;
  const std::string title = UniqueTitle();
  // Row A has the greater sw_version, row B the greater version_num.
  admin.Exec(
      "insert into software_title(sw_name, sw_version, version_num, target_platform, file_name, is_visible) "
      "values(:t, '2021-06-10 08:00:00', 100, 'Win64', 'a.exe', 0)",
      {{"t", title}});
  admin.Exec(
      "insert into software_title(sw_name, sw_version, version_num, target_platform, file_name, is_visible) "
      "values(:t, '2021-06-09 13:12:28', 200, 'Win64', 'b.exe', 0)",
      {{"t", title}});
  const std::string idA =
      admin.Rows("select sw_id from software_title where sw_name=:t and file_name='a.exe'", {{"t", title}})
          .at(0);
  const std::string idB =
      admin.Rows("select sw_id from software_title where sw_name=:t and file_name='b.exe'", {{"t", title}})
          .at(0);
  // The contents differ, so the downloaded bytes tell which row the parts were taken from.
  admin.Exec("insert into software_file_data(sw_id, part_no, file_data) values(" + idB + ", 0, 'BBBB')");
  admin.Exec("insert into software_file_data(sw_id, part_no, file_data) values(" + idA + ", 0, 'AAAA')");

  auto reader = testdb::Upgrader("READER");
  // B wins with 200 against 100, although A's version text is the later date: the number decides,
  // not the text.
  EXPECT_EQ(reader->GetNewestVersion(title, "Win64"), "2021-06-09 13:12:28");
  TempDir target;
  const std::string written = reader->DownloadSoftware(target.str(), title, "Win64");
  EXPECT_EQ(written, target.file("b.exe"));
  EXPECT_EQ(readFile(written), "BBBB");

  // A new version never replaces a row of another version, whatever its
  // numbers: the greatest number still decides what readers take.
  TempDir source;
  WriteFile(source.file("c.exe"), "CC");
  auto publisher = testdb::Upgrader("PUBLISHER");
  // 150 belongs to a version text not seen before, so it becomes a third row. The next call
  // carries A's version text and therefore replaces A, raising its number from 100 to 300.
  publisher->UploadSoftware(title, source.file("c.exe"), "Win64", "2021-06-11 00:00:00", 150);
  publisher->UploadSoftware(title, source.file("c.exe"), "Win64", "2021-06-10 08:00:00", 300);
  // In order of sw_id: A with its new number and file, B untouched, then the added row.
  EXPECT_EQ(admin.Rows("select sw_version, version_num, file_name from software_title where sw_name=:t "
                       "order by sw_id",
                       {{"t", title}}),
            (std::vector<std::string>{"2021-06-10 08:00:00|300|c.exe", "2021-06-09 13:12:28|200|b.exe",
                                      "2021-06-11 00:00:00|150|c.exe"}));
  EXPECT_EQ(reader->GetNewestVersion(title, "Win64"), "2021-06-10 08:00:00");
  const auto newest = reader->NewestRow(title, "Win64");
  ASSERT_TRUE(newest.has_value());
  // The newest row has A's id, so the replacement updated the row in place and did not delete and
  // insert it again.
  EXPECT_EQ(std::to_string(newest->swId), idA);
  EXPECT_EQ(newest->versionNum, 300);
}

TEST(DmUpgraderServer, DownloadUsesLastComponentOfStoredNameAndReplacesTarget) {
  REQUIRE_TEST_SERVER();
  testdb::Admin admin;
  auto reader = testdb::Upgrader("READER");
  struct Case {
    const char* stored;
    const char* written;  // "" : the download fails
  };
  // Slash, backslash and a drive's colon all end a folder part, so "D:tool" is written as "tool".
  // An empty name, "." and ".." leave nothing to name a file by, and the download must fail.
  const Case cases[] = {
      {"../../evil.exe", "evil.exe"},
      {"C:\\builds\\maintd.exe", "maintd.exe"},
      {"D:tool", "tool"},
      {"", ""},
      {".", ""},
      {"dir/..", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    const std::string title = UniqueTitle() + "-" + std::to_string(n++);
    admin.Exec(
        "insert into software_title(sw_name, sw_version, version_num, target_platform, file_name, "
        "is_visible) values(:t, 'v', 1, 'Linux64', :f, 0)",
        {{"t", title}, {"f", c.stored}});
    TempDir root;
    // The target is a folder inside root, so a file that landed one level up would be seen in
    // root's listing.
    fs::create_directory(root.path() / "in");
    const std::string dir = (root.path() / "in").string();  // no trailing separator
    if (*c.written == '\0') {
      EXPECT_THROW(reader->DownloadSoftware(dir, title, "Linux64"), ESoftwareLibError);
      // The failed download must not leave a temporary file behind either.
      EXPECT_TRUE(filesIn(root.path() / "in").empty());
      continue;
    }
    // A file of that name is already there; the download has to replace its content, not fail or
    // pick another name.
    WriteFile((root.path() / "in" / c.written).string(), "old content");
    const std::string written = reader->DownloadSoftware(dir, title, "Linux64");
    EXPECT_EQ(written, (root.path() / "in" / c.written).string());
    EXPECT_EQ(readFile(written), "");  // the row has no parts: an empty file
    EXPECT_EQ(filesIn(root.path()), std::set<std::string>{"in"});
  }
}

TEST(DmUpgraderServer, DownloadIntoMissingFolderFailsWithReason) {
  REQUIRE_TEST_SERVER();
  testdb::Admin admin;
  const std::string title = UniqueTitle();
  admin.Exec(
      "insert into software_title(sw_name, sw_version, version_num, target_platform, file_name, is_visible) "
      "values(:t, 'v', 1, 'Linux64', 'x.bin', 0)",
      {{"t", title}});
  TempDir root;
  try {
    // The missing folder must not be created on the way: the error names it, and root stays empty.
    testdb::Upgrader("READER")->DownloadSoftware(root.file("no such folder"), title, "Linux64");
    ADD_FAILURE() << "no error";
  } catch (const ESoftwareLibError& e) {
    EXPECT_NE(std::string(e.what()).find("no such folder"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(filesIn(root.path()).empty());
}

// The reconnect of EnsureTransaction. With this client library a connection
// the server killed fails its next statement with 2013 and the ones after
// with 2006.
TEST(DmUpgraderServer, EnsureTransactionReconnectsOnceAfterServerWentAway) {
  REQUIRE_TEST_SERVER();
  testdb::Admin admin;
  auto client = TMysqlClient::Load(testdb::ClientLibraryPath(), nullptr);
  ASSERT_TRUE(client);
  TSqlConnection connection(*client, testdb::Account("READER"), "software_lib");
  connection.Open();
  // The server gives each connection its own number, so comparing it later tells whether a
  // reconnect took place.
  const unsigned long first = connection.ServerConnectionId();
  admin.Kill(first);

  // The first statement after the kill: 2013, raised unchanged, no reconnect.
  try {
    EnsureTransaction(connection);
    ADD_FAILURE() << "no error";
  } catch (const ESoftwareLibError& e) {
    EXPECT_EQ(e.code(), 2013u) << e.what();
  }
  // The same number as before: the failed call did not quietly open a new connection.
  EXPECT_EQ(connection.ServerConnectionId(), first);

  // Then 2006: one reconnect, and the transaction runs on the new connection.
  EnsureTransaction(connection);
  EXPECT_TRUE(connection.InTransaction());
  EXPECT_NE(connection.ServerConnectionId(), first);
  auto query = NewQuery(connection);
  query->SetSQL("select count(*) from software_title where sw_name=:t");
  query->ParamString("t", UniqueTitle());
  query->Open();
  // count(*) returns a row even when nothing matches, so Next succeeds and the value is 0. This
  // proves that the new connection can run queries inside the transaction.
  ASSERT_TRUE(query->Next());
  EXPECT_EQ(query->FieldInt64(0), 0);
  // The query is let go before the commit ends the transaction it was reading in.
  query.reset();
  CommitIfActive(connection);
  EXPECT_FALSE(connection.InTransaction());
}

TEST(DmUpgraderServer, EnsureTransactionRaisesSecondFailure) {
  REQUIRE_TEST_SERVER();
  testdb::Admin admin;
  // An account of this test alone, dropped while its connection is gone, so
  // the reconnect fails.
  const std::string user = "gone" + std::to_string(platform::currentProcessId());
  const std::string password = "qwertyuiop";
  admin.Exec("create user '" + user + "'@'127.0.0.1' identified by '" + password + "'");
  admin.Exec("grant select on software_lib.* to '" + user + "'@'127.0.0.1'");
  SoftwareLibSettings settings = testdb::Account("READER");
  settings.user = user;
  settings.password = password;
  auto client = TMysqlClient::Load(testdb::ClientLibraryPath(), nullptr);
  ASSERT_TRUE(client);
  TSqlConnection connection(*client, settings, "software_lib");
  connection.Open();
  admin.Kill(connection.ServerConnectionId());
  // This call uses up the 2013 failure. The next one meets 2006 and tries to reconnect, which is
  // the path under test.
  EXPECT_THROW(EnsureTransaction(connection), ESoftwareLibError);  // 2013
  // Dropped between the two calls: the login worked when the connection was opened, and the
  // reconnect is now refused.
  admin.Exec("drop user '" + user + "'@'127.0.0.1'");
  try {
    EnsureTransaction(connection);
    ADD_FAILURE() << "no error";
  } catch (const ESoftwareLibError& e) {
    // Access denied on the reconnect (1045, or 1698 for an account that is gone).
    EXPECT_TRUE(e.code() == 1045u || e.code() == 1698u) << e.code() << " " << e.what();
    EXPECT_EQ(std::string(e.what()).find(password), std::string::npos) << e.what();
  }
  // A failed reconnect must not leave the connection claiming an open transaction, or later calls
  // would go on as if one existed.
  EXPECT_FALSE(connection.InTransaction());
}

TEST(DmUpgraderServer, RefusedLoginRaisesWithoutPassword) {
  REQUIRE_TEST_SERVER();
  SoftwareLibSettings settings = testdb::Account("READER");
  settings.password = "wrongpasswordxyz";
  // Built outside the try block: a wrong password is expected to surface at the first request, not
  // during construction.
  TdmUpgrader upgrader(TdmUpgrader::Options{testdb::ClientLibrary(), settings});
  try {
    upgrader.GetNewestVersion("x", "Linux64");
    ADD_FAILURE() << "no error";
  } catch (const ESoftwareLibError& e) {
    EXPECT_EQ(e.code(), 1045u) << e.what();
    EXPECT_EQ(std::string(e.what()).find("wrongpasswordxyz"), std::string::npos) << e.what();
  }
}

TEST(DmUpgraderServer, ReaderAccountCannotPublish) {
  REQUIRE_TEST_SERVER();
  TempDir source;
  WriteFile(source.file("x.exe"), "x");
  try {
    testdb::Upgrader("READER")->UploadSoftware(UniqueTitle(), source.file("x.exe"), "Win64", "v", 1);
    ADD_FAILURE() << "no error";
  } catch (const ESoftwareLibError& e) {
    // The code shows that the login itself worked and that the server's privileges stopped the
    // write; a refused login would give 1045.
    EXPECT_EQ(e.code(), 1142u) << e.what();  // command denied
  }
}

TEST(DmUpgraderServer, AReaderHoldingLocksCannotHoldPublishingUp) {
  REQUIRE_TEST_SERVER();
  // The password every office computer holds: any named lock it likes (the
  // name uploads once used among them), and an open transaction that tries
  // the publishers' turn.
  testdb::Admin reader("READER");
  // A timeout of 0 means get_lock does not wait, and "1|1" says both locks were granted. They
  // belong to this session, so the reader object has to stay alive until the upload is over.
  EXPECT_EQ(reader.Rows("select get_lock('software_lib.upload', 0), get_lock('software_lib', 0)"),
            std::vector<std::string>{"1|1"});
  // Left open on purpose, so that the upload below runs beside an unfinished reader transaction.
  reader.Connection().StartTransaction();
  try {
    // Locking the row for update takes more than the right to read it, so the server refuses the
    // statement and the reader holds no row lock.
    reader.Rows("select id from upload_lock where id=1 for update");
    ADD_FAILURE() << "the reader took the publishers' turn";
  } catch (const ESoftwareLibError& e) {
    EXPECT_EQ(e.code(), 1142u) << e.what();  // command denied
  }

  TempDir source;
  WriteFile(source.file("x.exe"), "x");
  const std::string title = UniqueTitle();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_NO_THROW(testdb::Upgrader("PUBLISHER")
                      ->UploadSoftware(title, source.file("x.exe"), "Win64", "2021-06-10 08:00:00", 1));
  // An upload that waited for the reader and then got through would pass the check above; the time
  // limit catches that case.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(testdb::Upgrader("READER")->GetNewestVersion(title, "Win64"), "2021-06-10 08:00:00");
}

}  // namespace
