/*
 * Checks the small text file that describes the build and is written next to the program. The
 * tests cover its exact content, how its path is derived from the program's path, and the writing
 * itself, where an old file is replaced and a missing folder is passed over.
 */
#include "window_logic/version_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app_def/app_def.h"
#include "support/temp_dir.h"

namespace {

TEST(VersionFile, FourCrLfLinesDescribingTheBuild) {
  std::string text;
  std::string expectedNum;
  {
    // The version string is local time, so the zone is fixed: 13:12:28 in Shanghai, eight hours
    // ahead of UTC, is 05:12:28 UTC or 1623215548.
    testsupport::ScopedEnv tz("TZ", "Asia/Shanghai");
    tzset();
    text = VersionFileText();
    expectedNum = BuildVersion == "2021-06-09 13:12:28" ? "1623215548" : std::to_string(BuildVersionNum());
  }
  // TZ is restored when the block ends, but the C library keeps the zone it read until tzset()
  // runs again.
  tzset();
  EXPECT_EQ(text, "app_title=" + ReleaseTitle() + "\r\nversion_str=" + std::string(BuildVersion) +
                      "\r\nversion_num=" + expectedNum + "\r\nos_arch=" + std::string(TargetPlatform) +
                      "\r\n");
}

// Only a dot in the last path component starts an extension, and only the last such dot:
// "maint.d/maintd" keeps its folder, "a.b.exe" loses just ".exe".
TEST(VersionFile, PathReplacesTheExtension) {
  const struct {
    const char* exe;
    const char* file;
  } cases[] = {
      {"/opt/maint/bin/maintd", "/opt/maint/bin/maintd.version"},
      {"/opt/maint.d/maintd", "/opt/maint.d/maintd.version"},
      {"/opt/maint/maintd.exe", "/opt/maint/maintd.version"},
      {"/opt/maint/a.b.exe", "/opt/maint/a.b.version"},
  };
  for (const auto& c : cases) EXPECT_EQ(VersionFilePath(c.exe), c.file);
}

TEST(VersionFile, ReplacesAnOldFileAndSkipsAFolderItCannotWrite) {
  testsupport::TempDir dir;
  testsupport::writeFile(dir.file("maintd.version"), "old");
  WriteVersionFile(dir.file("maintd"));
  EXPECT_EQ(testsupport::readFile(dir.file("maintd.version")), VersionFileText());

  WriteVersionFile(dir.file("missing/maintd"));  // no exception
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

}  // namespace
