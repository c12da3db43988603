/*
 * Checks how the option file becomes settings and how a stored file name is reduced to a plain
 * one. Parsing is tested on text alone, where a malformed value throws; reading from disk reports
 * a refused file in the problem field instead and leaves the settings without a server. A missing
 * file gives no server either, but no problem, so callers can tell "not configured" from
 * "refused". The file tests use a fresh temporary folder each, and change one condition at a time.
 */
#include "dm_upgrader/software_lib_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "dm_upgrader/download_file.h"
#include "dm_upgrader/software_lib_error.h"
#include "platform/private_file.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

TEST(SoftwareLibSettings, ParsesOptionFileSyntax) {
  const SoftwareLibSettings s = ParseSoftwareLibSettings(
      "# the library\n"
      "[client]\n"
      "host=elsewhere\n"
      "[software_lib]\r\n"
      "  host = db.example.local  # office server\r\n"
      "port=3307\n"
      "user = maintd_reader\n"
      "password=\"pa#ss\\\"word\"\n"
      "ssl=on\n"
      "ssl-ca=/etc/ssl/company-ca.pem\n"
      "!include /etc/other.cnf\n"
      "; other comment\n"
      "[upgrade]\n"
      "public_key = KEY1, KEY2 ,\n"
      "public-key=KEY3\n"
      "rollout_spread_minutes=60\n"
      "[fleet]\n"
      "report = off\n");
  // The host from [client] must not leak in. The value also loses the spaces around it, the
  // trailing comment and the carriage return.
  EXPECT_EQ(s.host, "db.example.local");
  EXPECT_EQ(s.port, 3307u);
  EXPECT_EQ(s.user, "maintd_reader");
  // Inside quotes the # does not start a comment, and the file's \" becomes a plain quote
  // character.
  EXPECT_EQ(s.password, "pa#ss\"word");
  EXPECT_TRUE(s.ssl);
  EXPECT_EQ(s.sslCa, "/etc/ssl/company-ca.pem");
  // Both spellings of the key name add to one list in file order, and the trailing comma after
  // KEY2 adds no empty entry.
  EXPECT_EQ(s.publicKeys, (std::vector<std::string>{"KEY1", "KEY2", "KEY3"}));
  EXPECT_EQ(s.rolloutSpreadMinutes, 60);
  EXPECT_FALSE(s.fleetReport);
  EXPECT_TRUE(s.HasServer());
}

TEST(SoftwareLibSettings, DefaultsWhenGroupsAreMissing) {
  const SoftwareLibSettings s = ParseSoftwareLibSettings("[software_lib]\npassword=x\n");
  EXPECT_EQ(s.host, "");
  EXPECT_EQ(s.port, 0u);
  EXPECT_EQ(s.user, "root");
  EXPECT_FALSE(s.ssl);
  EXPECT_EQ(s.sslCa, "");
  EXPECT_TRUE(s.publicKeys.empty());
  EXPECT_EQ(s.rolloutSpreadMinutes, 0);
  EXPECT_TRUE(s.fleetReport);  // on by default
  // A password without a host does not make a server.
  EXPECT_FALSE(s.HasServer());
}

TEST(SoftwareLibSettings, MalformedValuesAreRefusedWithoutQuotingThem) {
  // Among these are a port above 65535, a quote that is never closed and a header without its
  // bracket. Switches are strict: "on" and "off" pass in the first test, "yes" and "no" do not
  // here.
  const char* bad[] = {
      "[software_lib]\nport=33x06\n",
      "[software_lib]\nport=70000\n",
      "[software_lib]\npassword=\"secretpw\n",
      "[upgrade]\nrollout_spread_minutes=-5\n",
      "[software_lib\nhost=x\n",
      "[software_lib]\nssl=yes\n",
      "[fleet]\nreport=no\n",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    try {
      ParseSoftwareLibSettings(text);
      // Reached only when the parser did not throw. An exception of a type other than
      // invalid_argument leaves the loop and fails the test too.
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      // It is the unclosed quote that puts this to the test, because its text holds the password
      // the message could have quoted.
      EXPECT_EQ(std::string(e.what()).find("secretpw"), std::string::npos) << e.what();
    }
  }
}

TEST(SoftwareLibSettings, MissingFileIsNoProblemAndNoServer) {
  TempDir dir;
  const SoftwareLibSettings s = ReadSoftwareLibSettings(dir.file("software_lib.cnf"));
  EXPECT_EQ(s.problem, "");
  EXPECT_FALSE(s.HasServer());
}

TEST(SoftwareLibSettings, FileIsUsedOnlyWhenPrivate) {
  TempDir dir;
  const std::string path = dir.file("software_lib.cnf");
  std::string error;
  // ASSERT rather than EXPECT, since everything below needs this file.
  ASSERT_TRUE(platform::writeNewPrivateFile(
      path, "[software_lib]\nhost=db\npassword=topsecretpw\n[upgrade]\npublic_key=K\n", &error))
      << error;
  SoftwareLibSettings s = ReadSoftwareLibSettings(path);
  EXPECT_EQ(s.problem, "");
  EXPECT_EQ(s.host, "db");
  EXPECT_EQ(s.password, "topsecretpw");

#ifndef _WIN32
  // Readable by the group or by everyone, or reached through a link: refused,
  // with a problem text that names the file and holds no password.
  for (const fs::perms extra : {fs::perms::group_read, fs::perms::others_read}) {
    // Sets the mode anew each round, 0640 and then 0604, so each extra bit is tested by itself.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | extra);
    s = ReadSoftwareLibSettings(path);
    EXPECT_NE(s.problem.find(path), std::string::npos) << s.problem;
    EXPECT_EQ(s.problem.find("topsecretpw"), std::string::npos) << s.problem;
    EXPECT_FALSE(s.HasServer());
    // A refused file contributes none of its values, not even the harmless ones.
    EXPECT_EQ(s.password, "");
    EXPECT_TRUE(s.publicKeys.empty());
  }
  // Back to 0600, so that the link is the sole reason left for the next refusal.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  const std::string link = dir.file("link.cnf");
  fs::create_symlink(path, link);
  s = ReadSoftwareLibSettings(link);
  // The problem names the path that was asked for, not the link's target.
  EXPECT_NE(s.problem.find(link), std::string::npos) << s.problem;
  EXPECT_FALSE(s.HasServer());

  fs::create_directory(dir.file("folder.cnf"));
  // With 0700 the folder passes the test for private permissions, so it must be refused for not
  // being a file.
  fs::permissions(dir.file("folder.cnf"), fs::perms::owner_all);
  s = ReadSoftwareLibSettings(dir.file("folder.cnf"));
  EXPECT_NE(s.problem.find("folder.cnf"), std::string::npos) << s.problem;
#endif
}

TEST(StoredFileName, KeepsLastComponentAndRefusesNoName) {
  // Slash, backslash and a drive prefix all end a component on every platform, because a name
  // stored on Windows may be fetched on Linux.
  const std::pair<const char*, const char*> named[] = {
      {"maintd", "maintd"}, {"a/b/c.exe", "c.exe"}, {"C:\\x\\y.exe", "y.exe"},
      {"D:z.exe", "z.exe"}, {"../../evil", "evil"}, {"岚舟/工具.exe", "工具.exe"},
  };
  for (const auto& [stored, name] : named) EXPECT_EQ(StoredFileName(stored), name) << stored;
  // Each of these leaves an empty last component, "." or "..", none of which can name a file:
  // "a\." ends in ".", "C:" in nothing.
  for (const char* stored : {"", ".", "..", "dir/", "dir/..", "C:", "a\\."})
    EXPECT_THROW(StoredFileName(stored), ESoftwareLibError) << stored;
}

}  // namespace
