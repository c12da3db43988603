// Loading the client library on Windows: a stub library (STUB_CLIENT_LIBRARY)
// whose reported version is refused, and a library that is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "dm_upgrader/dm_upgrader.h"
#include "platform/dynamic_library.h"
#include "support/temp_dir.h"

namespace {

using testsupport::TempDir;

SoftwareLibSettings reachableSettings() {
  SoftwareLibSettings settings;
  settings.host = "127.0.0.1";
  settings.port = 3306;
  settings.password = "secret";
  return settings;
}

TEST(ClientLibrary, RefusedVersionIsReportedBeforeAnyConnection) {
  TempDir dir;
  const std::string stub = dir.file("libmysql64.dll");
  std::filesystem::copy_file(STUB_CLIENT_LIBRARY, stub);
  {
    // The first path is missing; the next one is taken.
    TdmUpgrader upgrader(TdmUpgrader::Options{{dir.file("missing.dll"), stub}, reachableSettings()});
    ASSERT_TRUE(upgrader.IsLibraryLoaded());
    try {
      upgrader.GetNewestVersion("岚舟电脑维护精灵发行版", "Win64");
      ADD_FAILURE() << "no error";
    } catch (const ESoftwareLibError& e) {
      EXPECT_STREQ(e.what(), "Unsupported MySQL client library version 4.1.22");
    }
    // Loaded again here, the same module: its counter is the one the client used.
    platform::DynamicLibrary same;
    ASSERT_TRUE(same.load(stub));
    const auto initCalls = reinterpret_cast<int (*)()>(same.symbol("stub_init_calls"));
    ASSERT_NE(initCalls, nullptr);
    EXPECT_EQ(initCalls(), 0);
  }
  // Every handle is gone: the library file can be removed.
  EXPECT_TRUE(std::filesystem::remove(stub));
}

TEST(ClientLibrary, MissingLibraryLeavesTheModuleSilent) {
  TempDir dir;
  platform::DynamicLibrary library;
  std::string error;
  EXPECT_FALSE(library.load(dir.file("libmysql64.dll"), &error));
  EXPECT_EQ(error.rfind("cannot load " + dir.file("libmysql64.dll") + ": ", 0), 0u) << error;

  TdmUpgrader upgrader(TdmUpgrader::Options{{dir.file("libmysql64.dll")}, reachableSettings()});
  EXPECT_FALSE(upgrader.IsLibraryLoaded());
  EXPECT_EQ(upgrader.GetNewestVersion("岚舟电脑维护精灵发行版", "Win64"), "");
  std::ofstream(dir.file("build")) << "x";
  EXPECT_NO_THROW(upgrader.UploadSoftware("t", dir.file("build"), "Win64", "v", 1));
}

}  // namespace
