// maintctl lib newest/publish/fetch as a real process against the test server.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "platform/process_id.h"
#include "self_upgrade/build_manifest.h"
#include "self_upgrade/signature.h"
#include "support/software_lib_server.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::ToolRun;
using testsupport::writeFile;

// A configuration directory with software_lib.cnf for one account, and its
// data folder for --data-dir.
struct MaintctlLib : ::testing::Test {
  // Has to stay ahead of dataDir, whose initialiser uses this folder's path.
  TempDir config;
  std::string dataDir = (config.path() / "data").string();
  // The test name and process id keep the rows of different tests and of simultaneous runs apart
  // on the server, where titles outlive a single command.
  std::string title = "岚舟电脑维护精灵发行版-" +
                      std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                      std::to_string(platform::currentProcessId());

  // Writes the settings beside the data folder, not in it: software_lib.cnf and data are
  // neighbours, and the tool finds the file from --data-dir alone. Each call replaces the file, so
  // a test can change accounts between commands. The default mode is 0600.
  void WriteSettings(const SoftwareLibSettings& s,
                     fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(dataDir);
    writeFile(config.file("software_lib.cnf"), "[software_lib]\nhost=" + s.host +
                                                   "\nport=" + std::to_string(s.port) + "\nuser=" + s.user +
                                                   "\npassword=\"" + s.password + "\"\n");
    // Set explicitly, because a newly written file gets its mode from the umask, and the tool
    // refuses settings that others can read.
    fs::permissions(config.file("software_lib.cnf"), mode);
  }

  // Takes args by value since it appends the data folder to them; the option therefore comes last,
  // after the subcommand and its operands.
  ToolRun maintctl(std::vector<std::string> args) {
    args.push_back("--data-dir");
    args.push_back(dataDir);
    return testsupport::runTool(MAINTCTL, args);
  }
};

// Follows one release from the publisher's account to the reader's: a mismatched manifest is
// turned away, the matching one is stored, and file and signature come back unchanged. The steps
// build on each other, so their order matters.
TEST_F(MaintctlLib, PublishThenNewestAndFetchWithSignature) {
  REQUIRE_TEST_SERVER();
  TempDir files;
  // One byte more than 1 MiB (1048576 + 1), so the content comparison after the fetch also covers
  // an uneven end.
  writeFile(files.file("maintd"), std::string(1048577, 'm'));
  TBuildManifest manifest;
  manifest.title = title;
  manifest.platform = "Linux64";
  manifest.version = "2021-06-10 08:00:00";
  // This is 2021-06-10 00:00:00 UTC, the same moment as the version text read at UTC+8.
  manifest.versionNum = 1623283200;
  manifest.fileName = "maintd";
  const std::string manifestText =
      SignManifest(DescribeFile(files.file("maintd"), manifest), GenerateSigningKeys().secretKey);
  // No option names the signature: publish finds it as the file's name plus ".sig" in the same
  // folder.
  writeFile(files.file("maintd.sig"), manifestText);

  WriteSettings(testdb::Account("PUBLISHER"));
  ToolRun run = maintctl({"lib", "newest", title, "Linux64"});
  EXPECT_EQ(run.status, 0) << run.err;
  // An unknown title is an empty answer with status 0, not an error; fetch treats the same
  // situation as a failure.
  EXPECT_EQ(run.out, "");  // nothing published yet

  // A manifest made for another version or number is not published.
  for (const std::vector<std::string>& other :
       {std::vector<std::string>{"2021-06-10 08:00:01"},
        std::vector<std::string>{"2021-06-10 08:00:00", "--version-num", "1"}}) {
    // "--version" stands last so that the first element of other becomes its value and further
    // elements follow as options. The first attempt is one second off, the second has the right
    // version but number 1 instead of 1623283200.
    std::vector<std::string> args = {
        "lib", "publish", "--title", title, "--platform", "Linux64", files.file("maintd"), "--version"};
    args.insert(args.end(), other.begin(), other.end());
    run = maintctl(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("does not describe this file"), std::string::npos) << run.err;
  }

  // The number comes from the manifest.
  run = maintctl({"lib", "publish", "--title", title, "--platform", "Linux64", "--version",
                  "2021-06-10 08:00:00", files.file("maintd")});
  // The steps below read what this command stored, so the test cannot usefully go on after a
  // failure.
  ASSERT_EQ(run.status, 0) << run.err;

  // The daemons' account reads what the publisher stored.
  WriteSettings(testdb::Account("READER"));
  run = maintctl({"lib", "newest", title, "Linux64"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "2021-06-10 08:00:00\n");
  // The signature is stored as a title of its own, with ".sig" added and the same version.
  run = maintctl({"lib", "newest", title + ".sig", "Linux64"});
  EXPECT_EQ(run.out, "2021-06-10 08:00:00\n");

  TempDir target;
  run = maintctl({"lib", "fetch", target.str(), title, "Linux64"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The printed path uses the stored file name, not the title, and is the one line a calling
  // script has to read.
  EXPECT_EQ(run.out, target.file("maintd") + "\n");
  EXPECT_EQ(readFile(target.file("maintd")), std::string(1048577, 'm'));
  run = maintctl({"lib", "fetch", target.str(), title + ".sig", "Linux64"});
  EXPECT_EQ(readFile(target.file("maintd.sig")), manifestText);

  testdb::Admin admin;
  // Looks past the tool at the table itself. Rows joins the columns with "|"; two rows with the
  // manifest's number also show that the refused attempt with number 1 left nothing behind.
  EXPECT_EQ(
      admin.Rows("select sw_name, version_num, file_name from software_title where sw_name like :t order by "
                 "sw_name",
                 {{"t", title + "%"}}),
      (std::vector<std::string>{title + "|1623283200|maintd", title + ".sig|1623283200|maintd.sig"}));
}

// No ".sig" file lies beside this one, so the number has to come from the version text.
TEST_F(MaintctlLib, VersionNumDefaultsToVersionReadAsLocalTime) {
  REQUIRE_TEST_SERVER();
  TempDir files;
  writeFile(files.file("tool"), "t");
  WriteSettings(testdb::Account("PUBLISHER"));
  // Declared outside the block so that the result outlives the time zone setting.
  ToolRun run;
  {
    // The tool inherits TZ from this process, and the block limits the change to the one command.
    testsupport::ScopedEnv tz("TZ", "Asia/Shanghai");
    run = maintctl({"lib", "publish", "--title", title, "--platform", "Linux64", "--version",
                    "2021-06-09 13:12:28", files.file("tool")});
  }
  ASSERT_EQ(run.status, 0) << run.err;
  testdb::Admin admin;
  // 13:12:28 in Shanghai is 05:12:28 UTC, which is 1623215548; reading the text as UTC would give
  // a number 28800 higher.
  EXPECT_EQ(admin.Rows("select version_num from software_title where sw_name=:t", {{"t", title}}),
            std::vector<std::string>{"1623215548"});
}

TEST_F(MaintctlLib, ErrorsAreOneLineAndNeverShowThePassword) {
  REQUIRE_TEST_SERVER();
  TempDir files;
  writeFile(files.file("tool"), "t");
  SoftwareLibSettings wrong = testdb::Account("READER");
  // A distinctive text that can be searched for in every error message below.
  wrong.password = "zyxwvutsrq";
  struct Case {
    const char* what;
    // Runs just before the command. The lambdas refer to wrong and the fixture, both of which
    // outlive the loop.
    std::function<void()> arrange;
    std::vector<std::string> args;
    std::string expected;  // part of the error line
  };
  // Each case writes or removes the settings itself, so none depends on the account used before
  // it. The mode in "readable by others" is 0604, and there the message has to name the file.
  const Case cases[] = {
      {"refused login", [&] { WriteSettings(wrong); }, {"lib", "newest", title, "Linux64"}, "Access denied"},
      {"readable by others",
       [&] { WriteSettings(wrong, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read); },
       {"lib", "newest", title, "Linux64"},
       "software_lib.cnf"},
      {"nothing stored",
       [&] { WriteSettings(testdb::Account("READER")); },
       {"lib", "fetch", files.str(), title, "Linux64"},
       "holds no"},
      {"reader publishes",
       [&] { WriteSettings(testdb::Account("READER")); },
       {"lib", "publish", "--title", title, "--platform", "Linux64", "--version", "2021-06-09 13:12:28",
        files.file("tool")},
       "denied"},
      {"no settings",
       [&] { fs::remove(config.file("software_lib.cnf")); },
       {"lib", "newest", title, "Linux64"},
       "software_lib.cnf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    const ToolRun run = maintctl(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
    // Exactly one line break: the message is ended by one and holds none inside, even when its
    // text comes from the database server.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.err.find("zyxwvutsrq"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(testdb::Account("READER").password), std::string::npos) << run.err;
  }
}

}  // namespace
