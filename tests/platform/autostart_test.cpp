// The per-user autostart entry of the platform layer.
#include "platform/autostart.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace {

using testsupport::readFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;

#ifndef _WIN32

// Checks that enabling, reading and disabling autostart agree on one per-user entry, with separate
// tests for Windows and for other systems. Outside Windows the entry is a desktop file, and the
// fixture points XDG_CONFIG_HOME into a temporary folder, so the tests can compare the file's
// whole text with entryFor and look at modes and links. On Windows the entry is set, read back and
// removed through the same three calls alone.
std::string entryFor(const std::string& exec) {
  return "[Desktop Entry]\nType=Application\nName=岚舟电脑维护精灵\nExec=" + exec + "\nTerminal=false\n";
}

class AutostartTest : public testing::Test {
 protected:
  TempDir home;
  // Built from home, which therefore has to be declared first; destruction runs the other way,
  // config before home.
  ScopedEnv config{"XDG_CONFIG_HOME", home.file("config").c_str()};
  std::string file = home.file("config") + "/autostart/maintd-test.desktop";
};

TEST_F(AutostartTest, ExecLineQuotesWhatTheDesktopEntryRulesReserve) {
  // program is the raw path and exec the text expected in the file. A double quote in the path is
  // first escaped with a backslash, and that backslash is then doubled, so two stand before it in
  // the file; a percent sign is doubled without any need for quotes.
  const struct {
    std::string program;
    std::string exec;
  } cases[] = {
      {"/opt/maintd/maintd", "/opt/maintd/maintd"},
      {"/opt/My Apps/maintd", "\"/opt/My Apps/maintd\""},
      {"/home/li/it's/maintd", "\"/home/li/it's/maintd\""},
      // '$' and '\' escaped inside the quotes, then every '\' doubled for the string value.
      {"/opt/a$b\\c/maintd", "\"/opt/a\\\\$b\\\\\\\\c/maintd\""},
      {"/opt/say \"hi\"/maintd", "\"/opt/say \\\\\"hi\\\\\"/maintd\""},
      {"/opt/100%/maintd", "/opt/100%%/maintd"},
      {"/opt/王 备份/maintd", "\"/opt/王 备份/maintd\""},
  };
  // Every case uses the same entry name, so each pass after the first also replaces an existing
  // file.
  for (const auto& c : cases) {
    std::string error;
    ASSERT_TRUE(platform::enableAutostart("maintd-test", "岚舟电脑维护精灵", c.program, &error)) << error;
    EXPECT_EQ(readFile(file), entryFor(c.exec)) << c.program;
    bool enabled = false;
    std::string command;
    ASSERT_TRUE(platform::readAutostart("maintd-test", enabled, command, &error)) << error;
    EXPECT_TRUE(enabled);
    // Reading returns the Exec value as it stands in the file, with quotes and escapes, not the
    // raw program path.
    EXPECT_EQ(command, c.exec);
  }
  EXPECT_EQ(std::filesystem::status(home.file("config") + "/autostart").permissions(),
            std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644));
}

TEST_F(AutostartTest, DisableRemovesTheEntryAndAMissingOneIsNoError) {
  ASSERT_TRUE(platform::enableAutostart("maintd-test", "岚舟电脑维护精灵", "/opt/maintd/maintd"));
  std::string error;
  ASSERT_TRUE(platform::disableAutostart("maintd-test", &error)) << error;
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(platform::disableAutostart("maintd-test", &error)) << error;
  // Both start with the opposite of what is expected, so the read must reset them itself when
  // there is no entry.
  bool enabled = true;
  std::string command = "x";
  ASSERT_TRUE(platform::readAutostart("maintd-test", enabled, command, &error)) << error;
  EXPECT_FALSE(enabled);
  EXPECT_EQ(command, "");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.file("config") + "/autostart"), {}), 0);
}

TEST_F(AutostartTest, RefusesWhatCouldRunSomethingElse) {
  std::string error;
  EXPECT_FALSE(platform::enableAutostart("maintd-test", "t", "maintd", &error));
  EXPECT_NE(error.find("absolute path"), std::string::npos) << error;
  // A line break in the path would end the Exec line and let the rest be read as a line of its
  // own.
  EXPECT_FALSE(platform::enableAutostart("maintd-test", "t", "/opt/x\n/maintd", &error));
  EXPECT_NE(error.find("line break"), std::string::npos) << error;
  // The name becomes part of the file name, so ../ would lead out of the autostart folder.
  EXPECT_FALSE(platform::enableAutostart("../evil", "t", "/opt/maintd", &error));
  EXPECT_NE(error.find("invalid autostart entry name"), std::string::npos) << error;

  // A folder others may write to could get its entry swapped.
  std::filesystem::create_directories(home.file("config") + "/autostart");
  std::filesystem::permissions(home.file("config") + "/autostart", std::filesystem::perms::all);
  EXPECT_FALSE(platform::enableAutostart("maintd-test", "t", "/opt/maintd", &error));
  EXPECT_NE(error.find("may be written by other users"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(file));

  // An entry that is a link is not followed when read.
  std::filesystem::permissions(home.file("config") + "/autostart", std::filesystem::perms::owner_all);
  testsupport::writeFile(home.file("elsewhere"), "Exec=/bin/false\n");
  std::filesystem::create_symlink(home.file("elsewhere"), file);
  bool enabled = false;
  std::string command;
  EXPECT_FALSE(platform::readAutostart("maintd-test", enabled, command, &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
  // Enabling replaces the link itself, not what it points to.
  ASSERT_TRUE(platform::enableAutostart("maintd-test", "岚舟电脑维护精灵", "/opt/maintd", &error)) << error;
  EXPECT_EQ(readFile(home.file("elsewhere")), "Exec=/bin/false\n");
  EXPECT_FALSE(std::filesystem::is_symlink(file));
}

TEST(AutostartFolder, ConfigHomeOnlyWhenAbsoluteElseDotConfig) {
  TempDir home;
  ScopedEnv homeVar("HOME", home.str().c_str());
  {
    // The inner scope ends this setting before the next one is made; both cases must fall back to
    // .config under HOME.
    ScopedEnv config("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(platform::autostartLocation("maintd"), home.str() + "/.config/autostart/maintd.desktop");
  }
  ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  EXPECT_EQ(platform::autostartLocation("maintd"), home.str() + "/.config/autostart/maintd.desktop");
}

#else

TEST(Autostart, RunValueHoldsTheQuotedProgramAndIsRemoved) {
  const std::string name = "maintd-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed());
  std::string error;
  ASSERT_TRUE(
      platform::enableAutostart(name, "岚舟电脑维护精灵", "C:\\Program Files\\岚舟\\maintd.exe", &error))
      << error;
  bool enabled = false;
  std::string command;
  ASSERT_TRUE(platform::readAutostart(name, enabled, command, &error)) << error;
  EXPECT_TRUE(enabled);
  // The path has a space and comes back in quotes; its backslashes stay single, unlike in a
  // desktop entry.
  EXPECT_EQ(command, "\"C:\\Program Files\\岚舟\\maintd.exe\"");
  ASSERT_TRUE(platform::disableAutostart(name, &error)) << error;
  ASSERT_TRUE(platform::readAutostart(name, enabled, command, &error)) << error;
  EXPECT_FALSE(enabled);
  EXPECT_TRUE(platform::disableAutostart(name, &error)) << error;
  EXPECT_FALSE(platform::enableAutostart(name, "t", "maintd.exe", &error));
}

#endif

}  // namespace
