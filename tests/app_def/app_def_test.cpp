#include "app_def/app_def.h"

#include <gtest/gtest.h>

#include <ctime>

#include "support/temp_dir.h"

TEST(AppDef, IdentityTexts) {
  EXPECT_EQ(ReleaseTitle(), "岚舟电脑维护精灵发行版");
  // The stamp configured for this build (MAINTD_BUILD_VERSION) is the one it reports.
  EXPECT_EQ(BuildVersion, CONFIGURED_BUILD_VERSION);
  EXPECT_EQ(MainWindowCaption(), "岚舟电脑维护精灵发行版【版本：" + std::string(CONFIGURED_BUILD_VERSION) +
                                     "/" + std::string(TargetPlatform) + "】");
  EXPECT_EQ(TrayHint(), "岚舟电脑维护精灵/" + std::string(TargetPlatform) + "版");
  EXPECT_EQ(LogLevelNames[llWarn], "警告");
  EXPECT_EQ(ExecResultNames[erNotExecuted], "尚未执行");
}

TEST(AppDef, ReleaseTitleFollowsApplicationTitle) {
  SetApplicationTitle("tool");
  EXPECT_EQ(ReleaseTitle(), "tool发行版");
  SetApplicationTitle(std::string(AppTitle));
  EXPECT_EQ(ReleaseTitle(), "岚舟电脑维护精灵发行版");
}

TEST(AppDef, VersionsCompareByteWise) {
  struct Case {
    const char* other;
    int expected;  // sign of CompareVersions("2021-06-09 13:12:28", other)
  } cases[] = {
      {"2021-06-09 13:12:27", 1},
      {"2020-12-31 23:59:59", 1},
      {"", 1},
      {"2021-06-09 13:12:28", 0},
      {"2021-06-09 13:12:29", -1},
      {"2021-06-10 08:00:00", -1},
      {"2021-06-09 13:12:28x", -1},
      {"\xff", -1},
  };
  for (const auto& c : cases) {
    const int r = CompareVersions("2021-06-09 13:12:28", c.other);
    EXPECT_EQ((r > 0) - (r < 0), c.expected) << c.other;
  }
  EXPECT_FALSE(IsNewerVersion("", BuildVersion));
  EXPECT_TRUE(IsNewerVersion("2021-06-10 08:00:00", "2021-06-09 13:12:28"));
}

TEST(AppDef, BuildVersionNumUsesLocalOffset) {
#ifdef _WIN32
  GTEST_SKIP() << "TZ names are POSIX; Windows takes the offset from its time-zone settings";
#endif
  testsupport::ScopedEnv tz("TZ", "Asia/Shanghai");
  tzset();
  EXPECT_EQ(VersionToUnixSeconds("2021-06-09 13:12:28"), 1623215548);
  EXPECT_EQ(VersionToUnixSeconds("2021-06-10 08:00:00"), 1623283200);
  const int64_t shanghai = BuildVersionNum();
  {
    testsupport::ScopedEnv utc("TZ", "UTC");
    tzset();
    EXPECT_EQ(VersionToUnixSeconds("2021-06-09 13:12:28"), 1623215548 + 8 * 3600);
    EXPECT_EQ(BuildVersionNum(), shanghai + 8 * 3600);
  }
  tzset();
  EXPECT_THROW(VersionToUnixSeconds("2021-6-9 13:12:28"), std::invalid_argument);
}
