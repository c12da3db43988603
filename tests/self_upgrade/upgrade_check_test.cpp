// The daemon's periodic upgrade check against a library stand-in: what it
// logs, what it fetches and verifies, and when it starts the upgrade tool.
#include "self_upgrade/upgrade_check.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "dm_upgrader/software_lib_error.h"
#include "self_upgrade/rolled_back_versions.h"
#include "self_upgrade/signature.h"
#include "self_upgrade/software_library.h"
#include "self_upgrade/version_description.h"
#include "support/temp_dir.h"

namespace {

using testsupport::readFile;
using testsupport::writeFile;

const std::string kNewer = "9999-01-01 00:00:00";  // newer than any build stamp

// Rows of the library by title and platform: version, file name, bytes.
class FakeLibrary : public ISoftwareLibrary {
 public:
  struct Row {
    std::string version, fileName, bytes;
  };
  bool IsLibraryLoaded() const override { return loaded; }
  std::string GetNewestVersion(const std::string& swName, const std::string& targetOs) override {
    ++queries;
    if (errorCode != 0) throw ESoftwareLibError("server said no", errorCode);
    const auto it = rows.find({swName, targetOs});
    return it == rows.end() ? "" : it->second.version;
  }
  std::string DownloadSoftware(const std::string& dir, const std::string& swName,
                               const std::string& targetPlatform) override {
    downloads.push_back(swName);
    const auto it = rows.find({swName, targetPlatform});
    if (it == rows.end() || notStored.count(swName)) return "";
    writeFile(dir + it->second.fileName, it->second.bytes);
    return dir + it->second.fileName;
  }

  bool loaded = true;
  unsigned errorCode = 0;
  int queries = 0;
  std::vector<std::string> downloads;
  std::set<std::string> notStored;
  std::map<std::pair<std::string, std::string>, Row> rows;
};

class UpgradeCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SignaturesAvailable()) GTEST_SKIP() << "built without signature support";
    std::filesystem::create_directory(dir.path() / "temp");
    std::filesystem::create_directory(dir.path() / "data");
    keys = GenerateSigningKeys();
    publish(ReleaseTitle(), std::string(TargetPlatform), kNewer, "maintd", "new build");
    publish(std::string(SwapLauncherTitle), std::string(ToolPlatform), "1", std::string(ToolFileName),
            "tool");
  }

  // Puts a file and its signature (by signer) into the library.
  void publish(const std::string& title, const std::string& platform, const std::string& version,
               const std::string& fileName, const std::string& bytes, const TSigningKeys* signer = nullptr) {
    writeFile(dir.file("sign-me"), bytes);
    const std::string signature = SignFile((signer ? *signer : keys).secretKey, dir.file("sign-me"));
    library.rows[{title, platform}] = {version, fileName, bytes};
    library.rows[{title + ".sig", platform}] = {version, fileName + ".sig", signature + "\n"};
  }

  TUpgradeCheckEnv env() {
    TUpgradeCheckEnv e;
    e.library = &library;
    e.settings.publicKeys = {keys.publicKey};
    e.dataDir = dir.file("data");
    e.executablePath = dir.file("bin/maintd");
    e.log = [this](TLogLevel level, const std::string& text) {
      log.push_back(std::string(LogLevelNames[level]) + ":" + text);
    };
    e.tempDir = [this](std::string*) { return dir.file("temp") + "/"; };
    e.nowUnixSeconds = [this] { return now; };
    e.draw = [this](int64_t upper) {
      ++draws;
      lastDrawUpper = upper;
      return drawn;
    };
    e.startDetached = [this](const platform::ProcessRequest& request, std::string* error) {
      started.push_back(request);
      if (!startError.empty()) *error = startError;
      return startError.empty();
    };
    return e;
  }

  std::string temp(const std::string& name) const { return dir.file("temp") + "/" + name; }
  std::string found() const {
    return "信息:当前版本：" + std::string(BuildVersion) + "; 服务器上发现新版本：" + kNewer + "。开始下载。";
  }

  testsupport::TempDir dir;
  TSigningKeys keys;
  FakeLibrary library;
  std::vector<std::string> log;
  std::vector<platform::ProcessRequest> started;
  std::string startError;
  int64_t now = 1'700'000'000;
  int64_t drawn = 0;
  int draws = 0;
  int64_t lastDrawUpper = -1;
};

TEST_F(UpgradeCheck, ANewerSignedBuildIsFetchedVerifiedAndHandedToTheTool) {
  TUpgradeCheck check(env());
  EXPECT_TRUE(check.CheckForUpgrade());
  EXPECT_EQ(log, (std::vector<std::string>{found(), "信息:下载完毕，开始升级"}));
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].program, temp(std::string(ToolFileName)));
  EXPECT_EQ(started[0].arguments, (std::vector<std::string>{temp("maintd"), dir.file("bin/maintd")}));
  EXPECT_EQ(started[0].environment,
            (std::vector<std::pair<std::string, std::string>>{{UpgradeVersionVariable, kNewer}}));
  EXPECT_EQ(readFile(temp("maintd")), "new build");
  const auto toolMode = std::filesystem::status(temp(std::string(ToolFileName))).permissions();
  EXPECT_NE(toolMode & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
  EXPECT_EQ(draws, 0);  // no spread configured: at once
}

TEST_F(UpgradeCheck, NoNewerVersionOrNoLibraryDoesNothingAndLogsNothing) {
  for (const std::string& version :
       {std::string(BuildVersion), std::string("2000-01-01 00:00:00"), std::string()}) {
    library.rows[{ReleaseTitle(), std::string(TargetPlatform)}].version = version;
    EXPECT_FALSE(TUpgradeCheck(env()).CheckForUpgrade()) << version;
  }
  library.rows[{ReleaseTitle(), std::string(TargetPlatform)}].version = kNewer;
  library.loaded = false;
  EXPECT_FALSE(TUpgradeCheck(env()).CheckForUpgrade());
  EXPECT_EQ(library.queries, 3);
  EXPECT_TRUE(library.downloads.empty());
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(started.empty());
}

TEST_F(UpgradeCheck, AMissingOrWrongSignatureStartsNothingAndIsLoggedOnce) {
  const TSigningKeys stranger = GenerateSigningKeys();
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::string file;  // named in the error
  };
  const Case cases[] = {
      {"build signed by an unknown key",
       [&] {
         publish(ReleaseTitle(), std::string(TargetPlatform), kNewer, "maintd", "new build", &stranger);
       },
       temp("maintd")},
      {"build without signature",
       [&] {
         library.rows.erase({ReleaseTitle() + ".sig", std::string(TargetPlatform)});
       },
       temp("maintd")},
      {"build changed after signing",
       [&] {
         library.rows[{ReleaseTitle(), std::string(TargetPlatform)}].bytes = "evil build";
       },
       temp("maintd")},
      {"tool signed by an unknown key",
       [&] {
         publish(std::string(SwapLauncherTitle), std::string(ToolPlatform), "1", std::string(ToolFileName),
                 "tool", &stranger);
       },
       temp(std::string(ToolFileName))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    log.clear();
    c.damage();
    TUpgradeCheck check(env());
    EXPECT_FALSE(check.CheckForUpgrade());
    EXPECT_FALSE(check.CheckForUpgrade());  // the same failure is not logged again
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], found());
    EXPECT_EQ(log[1].rfind("错误:", 0), 0u) << log[1];
    EXPECT_NE(log[1].find(c.file), std::string::npos) << log[1];
    EXPECT_TRUE(started.empty());
    std::filesystem::remove_all(dir.path() / "temp");
    std::filesystem::create_directory(dir.path() / "temp");
  }
}

TEST_F(UpgradeCheck, WithoutATrustedKeyNothingIsAskedAndOneWarningIsWrittenPerRun) {
  TUpgradeCheckEnv e = env();
  e.settings.publicKeys = {"not-a-key"};
  TUpgradeCheck check(e);
  EXPECT_FALSE(check.CheckForUpgrade());
  EXPECT_FALSE(check.CheckForUpgrade());
  EXPECT_EQ(log, (std::vector<std::string>{"警告:升级公钥无效，已忽略：not-a-key",
                                           "警告:没有配置可信的升级公钥，不进行自动升级"}));
  EXPECT_EQ(library.queries, 0);
  EXPECT_TRUE(started.empty());
}

TEST_F(UpgradeCheck, LibraryFailuresAreLoggedOncePerKindUntilTheyChangeOrPass) {
  TUpgradeCheck check(env());
  const auto run = [&](unsigned code) {
    library.errorCode = code;
    library.rows[{ReleaseTitle(), std::string(TargetPlatform)}].version = std::string(BuildVersion);
    check.CheckForUpgrade();
  };
  run(2003);
  run(2003);
  run(2002);  // still unreachable
  run(1045);
  run(1045);
  run(0);  // reachable again, nothing new
  run(2003);
  EXPECT_EQ(log, (std::vector<std::string>{"错误:无法连接软件库服务器：server said no",
                                           "错误:软件库服务器拒绝登录：server said no",
                                           "错误:无法连接软件库服务器：server said no"}));

  log.clear();
  TUpgradeCheckEnv refused = env();
  refused.settings.problem = "软件库设置文件不安全";
  TUpgradeCheck withBadSettings(refused);
  withBadSettings.CheckForUpgrade();
  withBadSettings.CheckForUpgrade();
  EXPECT_EQ(log, (std::vector<std::string>{"错误:软件库设置文件不安全"}));
}

TEST_F(UpgradeCheck, MissingDownloadsAndAFailedStartAreLoggedOnce) {
  library.rows.erase({std::string(SwapLauncherTitle), std::string(ToolPlatform)});
  TUpgradeCheck check(env());
  EXPECT_FALSE(check.CheckForUpgrade());
  EXPECT_FALSE(check.CheckForUpgrade());
  EXPECT_EQ(log, (std::vector<std::string>{found(), "错误:下载升级辅助工具swap_launcher失败"}));
  EXPECT_EQ(library.downloads,
            (std::vector<std::string>{"swap_launcher", "swap_launcher"}));  // never the build

  SetUp();
  log.clear();
  library.notStored.insert(ReleaseTitle());  // found as newest, but gives no file
  TUpgradeCheck noBuild(env());
  EXPECT_FALSE(noBuild.CheckForUpgrade());
  EXPECT_FALSE(noBuild.CheckForUpgrade());
  EXPECT_EQ(log, (std::vector<std::string>{found(), "错误:下载新版本失败"}));
  EXPECT_TRUE(started.empty());
}

TEST_F(UpgradeCheck, AToolLeftByAnEarlierUpgradeIsUsedOnlyWithAValidSignature) {
  // Left behind, signed: used as it is, not fetched.
  writeFile(temp(std::string(ToolFileName)), "old tool");
  writeFile(dir.file("sign-me"), "old tool");
  writeFile(temp(std::string(ToolFileName) + ".sig"), SignFile(keys.secretKey, dir.file("sign-me")));
  EXPECT_TRUE(TUpgradeCheck(env()).CheckForUpgrade());
  EXPECT_EQ(readFile(temp(std::string(ToolFileName))), "old tool");
  EXPECT_EQ(library.downloads, (std::vector<std::string>{ReleaseTitle(), ReleaseTitle() + ".sig"}));

  // Planted without a valid signature: replaced by the library's tool.
  library.downloads.clear();
  writeFile(temp(std::string(ToolFileName)), "planted");
  writeFile(temp(std::string(ToolFileName) + ".sig"), "AAAA");
  EXPECT_TRUE(TUpgradeCheck(env()).CheckForUpgrade());
  EXPECT_EQ(readFile(temp(std::string(ToolFileName))), "tool");
  EXPECT_EQ(library.downloads.front(), std::string(SwapLauncherTitle));
  EXPECT_EQ(started.size(), 2u);
}

TEST_F(UpgradeCheck, AStartFailureIsLoggedAndTheProgramKeepsRunning) {
  startError = "permission denied";
  TUpgradeCheck check(env());
  EXPECT_FALSE(check.CheckForUpgrade());
  EXPECT_EQ(log.back(), "错误:启动升级辅助工具失败：permission denied");
}

TEST_F(UpgradeCheck, ARolledBackVersionIsSkippedAndALaterOneTried) {
  TRolledBackVersions(dir.file("data")).Add(kNewer);
  EXPECT_FALSE(TUpgradeCheck(env()).CheckForUpgrade());
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(library.downloads.empty());

  const std::string later = "9999-02-01 00:00:00";
  library.rows[{ReleaseTitle(), std::string(TargetPlatform)}].version = later;
  EXPECT_TRUE(TUpgradeCheck(env()).CheckForUpgrade());
  EXPECT_EQ(started.at(0).environment.at(0).second, later);
}

TEST_F(UpgradeCheck, TheRolloutDelayIsDrawnOncePerVersionWithinTheSpread) {
  TUpgradeCheckEnv e = env();
  e.settings.rolloutSpreadMinutes = 60;
  drawn = 1000;
  EXPECT_FALSE(TUpgradeCheck(e).CheckForUpgrade());
  EXPECT_EQ(lastDrawUpper, 3600);
  now += 999;
  EXPECT_FALSE(TUpgradeCheck(e).CheckForUpgrade());  // a new run keeps the drawn delay
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(draws, 1);
  now += 1;
  EXPECT_TRUE(TUpgradeCheck(e).CheckForUpgrade());
  EXPECT_EQ(draws, 1);

  // A new version draws anew.
  library.rows[{ReleaseTitle(), std::string(TargetPlatform)}].version = "9999-03-01 00:00:00";
  EXPECT_FALSE(TUpgradeCheck(e).CheckForUpgrade());
  EXPECT_EQ(draws, 2);
}

}  // namespace
