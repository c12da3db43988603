#include "app_cfg/app_cfg.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app_def/app_def.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

TEST(AppCfg, DirectoriesFollowLocalAppData) {
#ifdef _WIN32
  GTEST_SKIP() << "XDG_DATA_HOME and HOME are POSIX; Windows uses its Local AppData known folder";
#endif
  testsupport::TempDir home;
  testsupport::ScopedEnv xdg("XDG_DATA_HOME", home.str().c_str());
  const std::string family = home.str() + "/岚舟实业有限公司/岚舟智慧生产系统/";
  EXPECT_EQ(AppConfigDir(), family + "电脑维护工具/");
  EXPECT_EQ(TAppConfig::FamilyDir(), family);
  EXPECT_FALSE(fs::exists(family));
  EXPECT_EQ(TAppConfig::LibMySQLPath(), family + "DBClient/libmysqlclient.so");
  EXPECT_TRUE(fs::is_directory(family + "DBClient"));
}

TEST(AppCfg, RelativeXdgFallsBackToHome) {
#ifdef _WIN32
  GTEST_SKIP() << "XDG_DATA_HOME and HOME are POSIX; Windows uses its Local AppData known folder";
#endif
  testsupport::TempDir home;
  testsupport::ScopedEnv xdg("XDG_DATA_HOME", "relative/dir");
  testsupport::ScopedEnv h("HOME", home.str().c_str());
  EXPECT_EQ(AppConfigDir(), home.str() + "/.local/share/岚舟实业有限公司/岚舟智慧生产系统/电脑维护工具/");
}

TEST(AppCfg, StartupCreatesDirectoryButNeverTheFile) {
#ifdef _WIN32
  GTEST_SKIP() << "XDG_DATA_HOME and HOME are POSIX; Windows uses its Local AppData known folder";
#endif
  testsupport::TempDir home;
  testsupport::ScopedEnv xdg("XDG_DATA_HOME", home.str().c_str());
  AppCfgStartup();
  ASSERT_TRUE(fs::is_directory(AppConfigDir()));
  EXPECT_TRUE(AppConfig()->Lines().empty());
  const std::string file = AppConfig()->FileName();
  EXPECT_EQ(file, AppConfigDir() + "电脑维护工具.cfg");
  AppCfgShutdown();
  EXPECT_FALSE(fs::exists(file));
}

TEST(AppCfg, HandPlacedFileIsReadAndLeftUnchanged) {
  testsupport::TempDir dir;
  // The file's own name: on Windows a UTF-8 name must not pass through the
  // ANSI code page on its way to the file system.
  const std::string file = dir.file("电脑维护工具.cfg");
  const std::string bytes = "a=1\r\nb=2\nc=3\rlast";
  testsupport::writeFile(file, bytes);
  {
    TAppConfig cfg(file);
    EXPECT_EQ(cfg.Lines(), (std::vector<std::string>{"a=1", "b=2", "c=3", "last"}));
    EXPECT_EQ(cfg.Value("b"), "2");
    EXPECT_FALSE(cfg.Modified());
  }
  EXPECT_EQ(testsupport::readFile(file), bytes);
  {
    TAppConfig cfg(file);
    cfg.SetValue("b", "9");
  }
  EXPECT_EQ(testsupport::readFile(file), "a=1\r\nb=9\r\nc=3\r\nlast\r\n");
}
