// The daemon's periodic upgrade check against a library stand-in: what it
// logs, what it fetches and verifies, and when it starts the upgrade tool.
#include "self_upgrade/upgrade_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>

#include "dm_upgrader/software_lib_error.h"
#include "platform/exclusive_file.h"
#include "platform/paths.h"
#include "self_upgrade/build_manifest.h"
#include "self_upgrade/pending_upgrade.h"
#include "self_upgrade/rolled_back_versions.h"
#include "self_upgrade/signature.h"
#include "self_upgrade/software_library.h"
#include "self_upgrade/version_description.h"
#include "support/fake_software_library.h"
#include "support/temp_dir.h"

namespace {

using testsupport::readFile;
using testsupport::writeFile;

const std::string kNewer = "9999-01-01 00:00:00";  // newer than any build stamp

using FakeLibrary = testsupport::FakeSoftwareLibrary;

// Each test gets a library with a newer signed build and a signed tool, so the plain case upgrades
// and a test needs to change just the one thing it is about. Clock, random draw, log and process
// start are replaced by the members below, so nothing waits and no process is started.
class UpgradeCheck : public ::testing::Test {
 protected:
  // Tests with tables call this again for each row, so it has to work on folders that exist. It
  // renews the temporary folder, the keys and the library rows, but not log, started,
  // library.downloads or now. A loop that needs those fresh clears them itself.
  void SetUp() override {
    std::filesystem::remove_all(dir.path() / "temp");
    std::filesystem::create_directory(dir.path() / "temp");
    std::filesystem::create_directories(dir.path() / "data");
    std::filesystem::create_directories(dir.path() / "bin");
    // Has to come before publish, which signs with these keys.
    keys = GenerateSigningKeys();
    library.rows.clear();
    publish(ReleaseTitle(), std::string(TargetPlatform), kNewer, "maintd", "new build");
    publish(std::string(SwapLauncherTitle), std::string(ToolPlatform), "2021-01-01 00:00:00",
            std::string(ToolFileName), "tool");
  }

  // The manifest of bytes as a row of title, platform and version.
  TBuildManifest manifestOf(const std::string& title, const std::string& platform, const std::string& version,
                            const std::string& fileName, const std::string& bytes) {
    // Lies outside the "temp" folder so that it does not show up in tempContent().
    writeFile(dir.file("describe-me"), bytes);
    TBuildManifest m;
    m.title = title;
    m.platform = platform;
    m.version = version;
    // The same number that publish writes into both rows. The check compares the row with the
    // manifest, so the two places must agree.
    m.versionNum = 1000;
    m.fileName = fileName;
    return DescribeFile(dir.file("describe-me"), m);
  }

  // Puts a file and its manifest (signed by signer) into the library.
  void publish(const std::string& title, const std::string& platform, const std::string& version,
               const std::string& fileName, const std::string& bytes, const TSigningKeys* signer = nullptr) {
    const TBuildManifest m = manifestOf(title, platform, version, fileName, bytes);
    // A fresh id for each row makes a repeated publish count as a changed row even when title,
    // version and bytes are the same. The refused-row test relies on it.
    library.rows[{title, platform}] = {{++lastId, version, 1000, fileName}, bytes};
    library.rows[{title + ".sig", platform}] = {{++lastId, version, 1000, fileName + ".sig"},
                                                SignManifest(m, (signer ? *signer : keys).secretKey)};
  }
  // These accessors use operator[], which creates an empty row when there is none. To test a
  // missing row, erase it from library.rows and do not call the accessor afterwards.
  FakeLibrary::Stored& build() { return library.rows[{ReleaseTitle(), std::string(TargetPlatform)}]; }
  FakeLibrary::Stored& buildManifest() {
    return library.rows[{ReleaseTitle() + ".sig", std::string(TargetPlatform)}];
  }
  FakeLibrary::Stored& tool() {
    return library.rows[{std::string(SwapLauncherTitle), std::string(ToolPlatform)}];
  }
  FakeLibrary::Stored& toolManifest() {
    return library.rows[{std::string(SwapLauncherTitle) + ".sig", std::string(ToolPlatform)}];
  }

  // The callbacks capture this fixture and read its members when called, so a test can move now or
  // set startError after making the check. The result must not outlive the fixture. freeSpace and
  // backupIdle are left unset, and the tests about them fill them in.
  TUpgradeCheckEnv env() {
    TUpgradeCheckEnv e;
    e.library = &library;
    e.settings.publicKeys = {keys.publicKey};
    e.dataDir = dir.file("data");
    e.executablePath = dir.file("bin/maintd");
    // Puts the level's name in front, so one comparison covers level and text, as in "错误:" for an
    // error.
    e.log = [this](TLogLevel level, const std::string& text) {
      log.push_back(std::string(LogLevelNames[level]) + ":" + text);
    };
    e.tempDir = [this](std::string*) { return dir.file("temp") + "/"; };
    e.nowUnixSeconds = [this] { return now; };
    // Counts the draws and keeps the upper bound asked for, then returns the value the test has
    // chosen.
    e.draw = [this](int64_t upper) {
      ++draws;
      lastDrawUpper = upper;
      return drawn;
    };
    // Records the request and succeeds, unless the test has set startError, which then becomes the
    // error text.
    e.startDetached = [this](const platform::ProcessRequest& request, std::string* error) {
      started.push_back(request);
      if (!startError.empty()) *error = startError;
      return startError.empty();
    };
    return e;
  }

  std::string temp(const std::string& name) const { return dir.file("temp") + "/" + name; }
  // What the temporary directory holds, private directories opened up.
  std::vector<std::string> tempContent() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path() / "temp"))
      names.push_back(std::filesystem::relative(entry.path(), dir.path() / "temp").string());
    // Sorting puts a directory before what it holds, since its path is a prefix of theirs. After
    // one upgrade, index 0 is therefore the private directory, 1 the build and 2 the tool. The
    // tests depend on these indexes.
    std::sort(names.begin(), names.end());
    return names;
  }
  // The line announcing kNewer. It is written before the download, so it also precedes the error
  // when a fetched build is refused.
  std::string found() const {
    return "信息:当前版本：" + std::string(BuildVersion) + "; 服务器上发现新版本：" + kNewer + "。开始下载。";
  }

  testsupport::TempDir dir;
  TSigningKeys keys;
  FakeLibrary library;
  int64_t lastId = 0;
  std::vector<std::string> log;
  std::vector<platform::ProcessRequest> started;
  std::string startError;
  int64_t now = 1'700'000'000;
  int64_t drawn = 0;
  int draws = 0;
  // Stays at -1 until the first draw, a value no test expects as a bound.
  int64_t lastDrawUpper = -1;
};

TEST_F(UpgradeCheck, ANewerSignedBuildIsFetchedVerifiedAndHandedToTheTool) {
  TUpgradeCheck check(env());
  EXPECT_TRUE(check.CheckForUpgrade());
  EXPECT_EQ(log, (std::vector<std::string>{found(), "信息:下载完毕，开始升级"}));
  ASSERT_EQ(started.size(), 1u);
  // Both files under fixed names in one new private directory.
  const std::vector<std::string> content = tempContent();
  // The private directory itself counts as one entry beside the two files. The test stops here on
  // failure because the indexes below would run past the end.
  ASSERT_EQ(content.size(), 3u);
  const std::string privateDir = content[0];
  EXPECT_EQ(privateDir.rfind("maintd-upgrade-", 0), 0u) << privateDir;
  EXPECT_EQ(content[1], platform::joinPath(privateDir, DownloadedBuildName()));
  EXPECT_EQ(content[2], platform::joinPath(privateDir, std::string(ToolFileName)));
#ifndef _WIN32  // Windows: the folder's access list (access_rules_windows_test)
  // Masking with all leaves out the special bits, so this compares the nine access bits: the owner
  // may do everything, group and others nothing.
  EXPECT_EQ(std::filesystem::status(temp(privateDir)).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
#endif
  // The tool runs from its place in the private directory. It is given the new build first and the
  // installed program second, while the version travels in the environment.
  EXPECT_EQ(started[0].program, temp(content[2]));
  EXPECT_EQ(started[0].arguments, (std::vector<std::string>{temp(content[1]), dir.file("bin/maintd")}));
  EXPECT_EQ(started[0].environment,
            (std::vector<std::pair<std::string, std::string>>{{UpgradeVersionVariable, kNewer}}));
  EXPECT_EQ(readFile(temp(content[1])), "new build");
  EXPECT_EQ(readFile(temp(content[2])), "tool");
  const auto toolMode = std::filesystem::status(temp(content[2])).permissions();
  EXPECT_NE(toolMode & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
  EXPECT_EQ(draws, 0);  // no spread configured: at once
}

TEST_F(UpgradeCheck, NoNewerVersionOrNoLibraryDoesNothingAndLogsNothing) {
  // An equal version is not newer, and neither is an older one. The manifest is not signed again
  // for these versions, which does not matter as nothing is fetched.
  for (const std::string& version : {std::string(BuildVersion), std::string("2000-01-01 00:00:00")}) {
    build().row.version = version;
    EXPECT_FALSE(TUpgradeCheck(env()).CheckForUpgrade()) << version;
  }
  library.rows.erase({ReleaseTitle(), std::string(TargetPlatform)});
  EXPECT_FALSE(TUpgradeCheck(env()).CheckForUpgrade());
  library.loaded = false;
  EXPECT_FALSE(TUpgradeCheck(env()).CheckForUpgrade());
  // One query for each of the two versions and one for the missing row. With the library not
  // loaded, no query is made at all.
  EXPECT_EQ(library.queries, 3);
  EXPECT_TRUE(library.downloads.empty());
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(started.empty());
}

// Every way a row or its files can be wrong: nothing is started, one error
// names the reason, the private directory is gone, and ten more ticks fetch
// nothing and log nothing.
TEST_F(UpgradeCheck, ARefusedRowStartsNothingIsLoggedOnceAndIsNotFetchedAgain) {
  const TSigningKeys stranger = GenerateSigningKeys();
  const std::string toolTitle(SwapLauncherTitle), toolPlatform(ToolPlatform);
  const std::string buildTitle = ReleaseTitle(), buildPlatform(TargetPlatform);
  // Signs with the trusted key, so the signature holds and the refusal must come from what the
  // manifest says.
  const auto signAs = [&](FakeLibrary::Stored& manifestRow, const TBuildManifest& m) {
    manifestRow.bytes = SignManifest(m, keys.secretKey);
  };
  struct Case {
    const char* what;
    // Run after SetUp, which would otherwise undo the damage. The lambdas refer to keys by
    // reference and so sign with the keys that SetUp has just made.
    std::function<void()> damage;
    std::string error;  // a part of the error line
    bool announced;     // the new version was announced before the failure
  };
  // Two cases turn on length: "new bui1d" has the same 9 bytes as the build, so the hash has to
  // catch it, while "new build and more" has 18 and is stopped while downloading by the limit of 9
  // from the manifest. In the version cases the newline is logged as "?", and the 19 characters of
  // kNewer plus 14 zeros make 33.
  const Case cases[] = {
      {"build signed by an unknown key",
       [&] { publish(buildTitle, buildPlatform, kNewer, "maintd", "new build", &stranger); },
       "签名校验失败，不进行升级：" + buildTitle + " " + kNewer + "（the signature matches no trusted key）",
       true},
      {"no manifest",
       [&] {
         library.rows.erase({buildTitle + ".sig", buildPlatform});
       },
       "the library holds no manifest " + buildTitle + ".sig", true},
      {"old bare signature",
       [&] {
         // The signature is correct for exactly these bytes and made with the trusted key, so the
         // lack of a manifest is the sole ground for refusal.
         writeFile(dir.file("sign-me"), "new build");
         buildManifest().bytes = SignFile(keys.secretKey, dir.file("sign-me")) + "\n";
       },
       "an old bare signature without a manifest is no longer accepted", true},
      {"manifest of another title",
       [&] { signAs(buildManifest(), manifestOf("其他软件", buildPlatform, kNewer, "maintd", "new build")); },
       "the manifest was made for the title \"其他软件\"", true},
      {"manifest of another version",
       [&] {
         // Title, platform and bytes fit and the signature holds. Just the version differs from
         // the row, as when the manifest of one release is put beside another.
         signAs(buildManifest(),
                manifestOf(buildTitle, buildPlatform, "2021-06-10 08:00:00", "maintd", "new build"));
       },
       "the manifest was made for the version \"2021-06-10 08:00:00\"", true},
      {"version number disagreeing with the manifest", [&] { build().row.versionNum = 999; },
       "has another version number than the build's row", true},
      {"build as tool",
       [&] {
         // A genuine build with its genuine manifest in the tool's place: signature, size and hash
         // all agree, and the title is what gives it away.
         tool().bytes = "new build";
         toolManifest().bytes = buildManifest().bytes;
       },
       "签名校验失败，不进行升级：swap_launcher（the manifest was made for the title \"" + buildTitle + "\"",
       true},
      {"tool as build",
       [&] {
         // The reverse exchange. The manifest keeps the row's version and file name, so these
         // cannot be the reason for the refusal.
         build().bytes = "tool";
         signAs(buildManifest(), manifestOf(toolTitle, toolPlatform, kNewer, "maintd", "tool"));
       },
       "the manifest was made for the title \"swap_launcher\"", true},
      {"build changed after signing", [&] { build().bytes = "new bui1d"; },
       "are not those its manifest describes", true},
      {"build larger than its manifest", [&] { build().bytes = "new build and more"; },
       "下载新版本失败：larger than its limit", true},
      {"no tool",
       [&] {
         library.rows.erase({toolTitle, toolPlatform});
       },
       "下载升级辅助工具swap_launcher失败", true},
      {"version with a newline", [&] { build().row.version = kNewer + "\nx"; },
       "错误:软件库中" + buildTitle + "的版本号不是yyyy-mm-dd hh:nn:ss格式，已忽略：\"" + kNewer + "?x\"",
       false},
      {"version of 33 characters", [&] { build().row.version = kNewer + std::string(14, '0'); },
       "的版本号不是yyyy-mm-dd hh:nn:ss格式，已忽略", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    log.clear();
    started.clear();
    c.damage();
    TUpgradeCheck check(env());
    EXPECT_FALSE(check.CheckForUpgrade());
    // Taken after the first check, since some cases fetch a file before they fail and others fetch
    // none.
    const size_t fetched = library.downloads.size();
    for (int tick = 0; tick < 10; ++tick) {
      // Ten ticks of 30 seconds make 300 seconds, well within the time a refused row is held back.
      // They run on the same object as the first check.
      now += 30;
      EXPECT_FALSE(check.CheckForUpgrade());
    }
    EXPECT_EQ(library.downloads.size(), fetched);
    // An announced case has the announcement and the error, the others just the error. The ten
    // further ticks must not have added a line.
    ASSERT_EQ(log.size(), c.announced ? 2u : 1u);
    if (c.announced) {
      EXPECT_EQ(log[0], found());
    }
    EXPECT_EQ(log.back().rfind("错误:", 0), 0u) << log.back();
    // The error texts are compared in part, because several cases give just the telling piece of a
    // longer line.
    EXPECT_NE(log.back().find(c.error), std::string::npos) << log.back();
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(tempContent().empty());
    // SetUp leaves this list alone, so it is emptied here for the next case.
    library.downloads.clear();
  }
}

TEST_F(UpgradeCheck, ARefusedRowIsTriedAgainWhenItChangesOrAfterSixHours) {
  // The row keeps its id and version and just the bytes change: 10 of them against the 9 in the
  // manifest.
  build().bytes = "evil build";
  TUpgradeCheck check(env());
  EXPECT_FALSE(check.CheckForUpgrade());
  library.downloads.clear();
  // One second before the hold ends nothing is fetched. One second later, at exactly
  // RefusedRowHoldSeconds, the row is tried and refused again.
  now += RefusedRowHoldSeconds - 1;
  EXPECT_FALSE(check.CheckForUpgrade());
  EXPECT_TRUE(library.downloads.empty());
  now += 1;
  EXPECT_FALSE(check.CheckForUpgrade());
  EXPECT_FALSE(library.downloads.empty());

  // Published again under a new row: fetched at the next tick.
  library.downloads.clear();
  // The clock does not move after the second refusal, so the fetch that follows is owed to the new
  // row and not to time passing.
  publish(ReleaseTitle(), std::string(TargetPlatform), kNewer, "maintd", "new build");
  EXPECT_TRUE(check.CheckForUpgrade());
}

TEST_F(UpgradeCheck, TheStoredFileNameDecidesNoPathOnThisComputer) {
  // Used as a path, "../x" would climb out of the folder it is joined to, and "swap_launcher" is
  // also the title of the tool's row. Whatever the row says, the build must land under
  // DownloadedBuildName().
  for (const std::string& name : {std::string("IPC_0123abcd"), std::string("SI_maintd"), std::string("../x"),
                                  std::string("swap_launcher")}) {
    SCOPED_TRACE(name);
    SetUp();
    publish(ReleaseTitle(), std::string(TargetPlatform), kNewer, name, "new build");
    EXPECT_TRUE(TUpgradeCheck(env()).CheckForUpgrade());
    const std::vector<std::string> content = tempContent();
    ASSERT_EQ(content.size(), 3u);
    EXPECT_EQ(content[1], platform::joinPath(content[0], DownloadedBuildName()));
    EXPECT_EQ(readFile(temp(content[2])), "tool");
    // Catches a file written one level above the temporary folder. One written directly into that
    // folder would already have made the count above differ from 3.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "x"));
  }
}

TEST_F(UpgradeCheck, WithoutATrustedKeyNothingIsAskedAndOneWarningIsWrittenPerRun) {
  TUpgradeCheckEnv e = env();
  e.settings.publicKeys = {"not-a-key"};
  TUpgradeCheck check(e);
  EXPECT_FALSE(check.CheckForUpgrade());
  EXPECT_FALSE(check.CheckForUpgrade());
  // The first line is about the unusable entry, the second about having no key left. Two checks on
  // the same object write each of them once.
  EXPECT_EQ(log, (std::vector<std::string>{"警告:升级公钥无效，已忽略：not-a-key",
                                           "警告:没有配置可信的升级公钥，不进行自动升级"}));
  EXPECT_EQ(library.queries, 0);
  EXPECT_TRUE(started.empty());
}

TEST_F(UpgradeCheck, LibraryFailuresAreLoggedOncePerKindUntilTheyChangeOrPass) {
  TUpgradeCheck check(env());
  // The row is set to the running version so that a successful query finds nothing new. Otherwise
  // run(0) would start an upgrade and add its own lines to the log.
  const auto run = [&](unsigned code) {
    library.errorCode = code;
    build().row.version = std::string(BuildVersion);
    check.CheckForUpgrade();
  };
  run(2003);
  run(2003);
  // 2003 and 2002 count as one kind of failure, so this adds no line. 1045 is another kind and
  // does.
  run(2002);  // still unreachable
  run(1045);
  run(1045);
  run(0);  // reachable again, nothing new
  // The success in between has cleared the record, so the same failure is reported again: seven
  // runs give three lines.
  run(2003);
  EXPECT_EQ(log, (std::vector<std::string>{"错误:无法连接软件库服务器：server said no",
                                           "错误:软件库服务器拒绝登录：server said no",
                                           "错误:无法连接软件库服务器：server said no"}));

  log.clear();
  TUpgradeCheckEnv refused = env();
  refused.settings.problem = "软件库设置文件不安全";
  // The library still answers with 2003 from the last run, yet the settings problem is what gets
  // logged, and once for two checks.
  TUpgradeCheck withBadSettings(refused);
  withBadSettings.CheckForUpgrade();
  withBadSettings.CheckForUpgrade();
  EXPECT_EQ(log, (std::vector<std::string>{"错误:软件库设置文件不安全"}));
}

// The upload button's question: the same library, the same records.
TEST_F(UpgradeCheck, TheNewestPublishedVersionSharesTheChecksFailureRecords) {
  TUpgradeCheck check(env());
  build().row.version = "2021-06-10 08:00:00";
  EXPECT_EQ(check.NewestPublishedVersion(), "2021-06-10 08:00:00");
  build().row.version = "2021-06-10";  // no stamp: counts as none
  // An empty string means that there is no usable published version. A library that could not be
  // asked gives nullopt instead, further down, and callers have to keep the two apart.
  EXPECT_EQ(check.NewestPublishedVersion(), "");
  library.rows.erase({ReleaseTitle(), std::string(TargetPlatform)});
  EXPECT_EQ(check.NewestPublishedVersion(), "");

  library.errorCode = 2003;
  EXPECT_EQ(check.NewestPublishedVersion(), std::nullopt);
  // The question above has already logged this failure, so the check that meets it again stays
  // silent and the log holds one line.
  EXPECT_FALSE(check.CheckForUpgrade());
  EXPECT_EQ(log, std::vector<std::string>{"错误:无法连接软件库服务器：server said no"});

  library.loaded = false;
  const int asked = library.queries;
  // An unloaded library counts as one without a published version, not as a failure, although
  // errorCode is still set. It is not queried.
  EXPECT_EQ(check.NewestPublishedVersion(), "");
  EXPECT_EQ(library.queries, asked);
}

TEST_F(UpgradeCheck, AToolLeftByAnEarlierUpgradeIsUsedOnlyWhenItsManifestHolds) {
  // Left behind with its manifest: copied into the private directory, not fetched.
  writeFile(temp(std::string(ToolFileName)), "old tool");
  writeFile(temp(std::string(ToolFileName) + ".sig"),
            SignManifest(manifestOf(std::string(SwapLauncherTitle), std::string(ToolPlatform),
                                    "2020-01-01 00:00:00", std::string(ToolFileName), "old tool"),
                         keys.secretKey));
  EXPECT_TRUE(TUpgradeCheck(env()).CheckForUpgrade());
  EXPECT_EQ(readFile(started.at(0).program), "old tool");
  // The manifest is fetched before the file it describes. Neither the tool nor its manifest
  // appears, as the copy found was good.
  EXPECT_EQ(library.downloads, (std::vector<std::string>{ReleaseTitle() + ".sig", ReleaseTitle()}));

  // Changed after signing, or a manifest of the build beside it: the library's tool.
  const struct {
    const char* what;
    std::string manifest;
  } planted[] = {
      {"changed", readFile(temp(std::string(ToolFileName) + ".sig"))},
      {"build's manifest", buildManifest().bytes},
  };
  for (const auto& p : planted) {
    SCOPED_TRACE(p.what);
    library.downloads.clear();
    started.clear();
    writeFile(temp(std::string(ToolFileName)), p.what == std::string("changed") ? "planted" : "new build");
    writeFile(temp(std::string(ToolFileName) + ".sig"), p.manifest);
    EXPECT_TRUE(TUpgradeCheck(env()).CheckForUpgrade());
    EXPECT_EQ(readFile(started.at(0).program), "tool");
    // The tool's manifest is the first thing fetched, so the tool is settled before the build is
    // downloaded.
    EXPECT_EQ(library.downloads.front(), std::string(SwapLauncherTitle) + ".sig");
  }
}

TEST_F(UpgradeCheck, AStartFailureIsLoggedAndTheProgramKeepsRunning) {
  startError = "permission denied";
  TUpgradeCheck check(env());
  EXPECT_FALSE(check.CheckForUpgrade());
  EXPECT_EQ(log.back(), "错误:启动升级辅助工具失败：permission denied");
  // The files had been fetched and verified by then, so a failed start has to remove the private
  // directory again.
  EXPECT_TRUE(tempContent().empty());
}

TEST_F(UpgradeCheck, ARolledBackVersionIsSkippedAndALaterOneTried) {
  // Written into the same folder that env() names as dataDir, which is where the check looks for
  // it.
  TRolledBackVersions(dir.file("data")).Add(kNewer);
  EXPECT_FALSE(TUpgradeCheck(env()).CheckForUpgrade());
  // The version is skipped before it is announced, so a rolled-back build does not fill the log at
  // each tick.
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(library.downloads.empty());

  // The record names single versions and does not stop upgrades as a whole.
  const std::string later = "9999-02-01 00:00:00";
  publish(ReleaseTitle(), std::string(TargetPlatform), later, "maintd", "new build");
  EXPECT_TRUE(TUpgradeCheck(env()).CheckForUpgrade());
  EXPECT_EQ(started.at(0).environment.at(0).second, later);
}

TEST_F(UpgradeCheck, TheRolloutDelayIsDrawnOncePerVersionWithinTheSpread) {
  TUpgradeCheckEnv e = env();
  e.settings.rolloutSpreadMinutes = 60;
  // With a spread of 60 minutes the bound asked for is 3600 seconds. The draw of 1000 makes the
  // upgrade due 1000 seconds after this first sight of the version.
  drawn = 1000;
  EXPECT_FALSE(TUpgradeCheck(e).CheckForUpgrade());
  EXPECT_EQ(lastDrawUpper, 3600);
  now += 999;
  // Each check here is a new object, so the delay must be kept outside it. A fresh draw at each
  // start would move the due time again and again.
  EXPECT_FALSE(TUpgradeCheck(e).CheckForUpgrade());  // a new run keeps the drawn delay
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(draws, 1);
  // Now exactly 1000 seconds have passed, which is enough. The check at 999 was still too early.
  now += 1;
  EXPECT_TRUE(TUpgradeCheck(e).CheckForUpgrade());
  EXPECT_EQ(draws, 1);

  // A new version draws anew.
  publish(ReleaseTitle(), std::string(TargetPlatform), "9999-03-01 00:00:00", "maintd", "new build");
  // The delay counts from the first sight of the new version, so the drawn 1000 seconds start
  // again and nothing happens yet.
  EXPECT_FALSE(TUpgradeCheck(e).CheckForUpgrade());
  EXPECT_EQ(draws, 2);
}

// The daemon ends only when the swap can happen.
TEST_F(UpgradeCheck, AProgramFolderThatCannotBeWrittenGivesOneWarningPerRunAndNoUpgrade) {
  struct Case {
    const char* what;
    std::string program;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"a folder that is not there", dir.file("gone/maintd"), [] {}},
      {"a read-only folder", dir.file("ro/maintd"),
       [this] {
         std::filesystem::create_directory(dir.path() / "ro");
         // Reading and entering stay allowed but writing does not, so the folder can be found and
         // the write is what fails.
         std::filesystem::permissions(
             dir.path() / "ro", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    // An empty answer means that the folder can be written to after all, which happens when the
    // tests run as root. The case would then prove nothing and is left out.
    if (ProbeProgramFolder(c.program).empty()) {
      std::cout << "skipped: root writes into a read-only folder\n";
      continue;
    }
    log.clear();
    library.downloads.clear();
    TUpgradeCheckEnv e = env();
    e.executablePath = c.program;
    TUpgradeCheck check(e);
    for (int tick = 0; tick < 3; ++tick) EXPECT_FALSE(check.CheckForUpgrade());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("警告:程序所在的文件夹" + FolderOf(c.program) + "不可写，不进行自动升级：", 0), 0u)
        << log[0];
    EXPECT_TRUE(library.downloads.empty());
    EXPECT_TRUE(started.empty());
  }
}

TEST_F(UpgradeCheck, NoRoomForTheNewBuildTwiceStartsNothingAndIsLoggedOnce) {
  // Both folders need the room, so each is made the full one in turn while the other has plenty.
  const std::string full[] = {dir.file("bin"), dir.file("temp")};
  for (const std::string& folder : full) {
    SCOPED_TRACE(folder);
    log.clear();
    TUpgradeCheckEnv e = env();
    // "new build" is 9 bytes: 17 free are one byte short of twice.
    e.freeSpace = [folder](const std::string& asked) -> std::optional<uint64_t> {
      // The folder may be asked for with or without a slash at its end. Any other folder reports 1
      // << 20 bytes, far more than the 18 needed.
      return asked == folder || asked + "/" == folder || asked == folder + "/" ? 17 : 1 << 20;
    };
    TUpgradeCheck check(e);
    EXPECT_FALSE(check.CheckForUpgrade());
    EXPECT_FALSE(check.CheckForUpgrade());
    // The announcement and the error, both from the first check. The second check adds nothing.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].rfind("错误:磁盘空间不足，不进行升级：", 0), 0u) << log[1];
    EXPECT_NE(log[1].find("剩余空间17字节，不足18字节"), std::string::npos) << log[1];
    EXPECT_TRUE(started.empty());
  }
}

TEST_F(UpgradeCheck, APlanRunningPostponesTheUpgradeUntilItEnds) {
  bool planRunning = true;
  int asked = 0;
  TUpgradeCheckEnv e = env();
  // planRunning is captured by reference, so the test can end the plan without making a new check.
  e.backupIdle = [&] {
    ++asked;
    return !planRunning;
  };
  TUpgradeCheck check(e);
  for (int tick = 0; tick < 3; ++tick) EXPECT_FALSE(check.CheckForUpgrade());
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(library.downloads.empty());
  EXPECT_TRUE(started.empty());

  // A plan that begins while the build is fetched postpones it too.
  planRunning = false;
  // Idle at the first question and busy from the second on, as if a plan had started in between.
  // The counter is set back to 0 just below, before the check runs.
  e.backupIdle = [&] { return ++asked == 1; };
  asked = 0;
  EXPECT_FALSE(TUpgradeCheck(e).CheckForUpgrade());
  // Asked once before fetching and once more before starting the tool. Without the second
  // question, a plan begun during the download would be interrupted.
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(started.empty());
  EXPECT_EQ(log, (std::vector<std::string>{found()}));  // no error: it is only later

  e.backupIdle = [&] { return !planRunning; };
  // The earlier postponements left no hold on the row, so the same object upgrades at its next
  // tick.
  EXPECT_TRUE(check.CheckForUpgrade());
  EXPECT_EQ(started.size(), 1u);
}

// A build started by swap_launcher checks nothing until it has confirmed
// itself, so that it cannot start a second tool racing the first.
TEST_F(UpgradeCheck, NoCheckWhileAnUpgradeOfThisProgramIsUnsettled) {
  const std::string program = dir.file("bin/maintd");
  {
    // Stands for a running tool that holds the swap lock. The inner block releases it at its end,
    // so the next check is stopped by the pending record alone.
    platform::ExclusiveFile toolAtWork;
    ASSERT_TRUE(toolAtWork.open(SwapLockPath(program), platform::ExclusiveFile::Mode::CreateOrTruncate));
    EXPECT_FALSE(TUpgradeCheck(env()).CheckForUpgrade());
  }
  // The record names the awaited version, the program and the place of the old program. Its
  // presence is enough to stop the check, without any lock being held.
  WritePendingUpgrade(dir.file("data"), {kNewer, program, program + ".old"});
  EXPECT_FALSE(TUpgradeCheck(env()).CheckForUpgrade());
  // Both refusals come before the library is asked, and they write no log line.
  EXPECT_EQ(library.queries, 0);
  EXPECT_TRUE(log.empty());

  // Once it confirmed itself (the record gone, the tool ended) it checks again.
  RemovePendingUpgrade(dir.file("data"));
  EXPECT_TRUE(TUpgradeCheck(env()).CheckForUpgrade());
}

}  // namespace
