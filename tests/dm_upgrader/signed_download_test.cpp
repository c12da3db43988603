// Fetching a build only as its signed manifest describes it, against the
// real server: what is refused, and that a file larger than its manifest is
// never taken past the manifest's size.
#include "self_upgrade/signed_download.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "self_upgrade/signature.h"
#include "self_upgrade/software_library.h"
#include "support/software_lib_server.h"
#include "support/temp_dir.h"

namespace {

using testsupport::TempDir;

// The real library, counting the bytes it hands on.
class CountingLibrary : public TUpgraderLibrary {
 public:
  using TUpgraderLibrary::TUpgraderLibrary;
  void ReadStoredFile(int64_t swId, uint64_t limit,
                      const std::function<void(const char*, size_t)>& sink) override {
    TUpgraderLibrary::ReadStoredFile(swId, limit, [&](const char* data, size_t size) {
      handed += size;
      sink(data, size);
    });
  }
  uint64_t handed = 0;
};

TEST(SignedDownload, OnlyTheFileItsManifestDescribesIsKept) {
  REQUIRE_TEST_SERVER();
  const TSigningKeys keys = GenerateSigningKeys();
  TempDir files;
  const std::string version = "2021-06-10 08:00:00";
  const std::string build(1048576 + 10, 'b');

  // Publishes bytes under title with a manifest made by describe (from the
  // true manifest of manifestBytes).
  const auto publish = [&](const std::string& title, const std::string& bytes,
                           const std::string& manifestBytes,
                           const std::function<std::string(TBuildManifest)>& manifestText) {
    testsupport::writeFile(files.file("maintd"), manifestBytes);
    TBuildManifest m;
    m.title = title;
    m.platform = "Linux64";
    m.version = version;
    m.versionNum = 1623283200;
    m.fileName = "maintd";
    m = DescribeFile(files.file("maintd"), m);
    testsupport::writeFile(files.file("maintd"), bytes);
    testsupport::writeFile(files.file("maintd.sig"), manifestText(m));
    testdb::Upgrader("PUBLISHER")
        ->UploadFiles({{title + ".sig", files.file("maintd.sig"), "Linux64", version, 1623283200},
                       {title, files.file("maintd"), "Linux64", version, 1623283200}});
  };
  const auto signedAs = [&](TBuildManifest m) { return SignManifest(m, keys.secretKey); };
  const struct {
    const char* what;
    std::string stored;     // the bytes in the library
    std::string described;  // the bytes the manifest describes
    std::function<std::string(TBuildManifest)> manifest;
    const char* refusal;  // "" when the file is kept
  } cases[] = {
      {"as described", build, build, signedAs, ""},
      {"larger than its manifest", build + std::string(3 * 1048576, 'x'), build, signedAs,
       "larger than the 1048586 bytes it may have"},
      {"changed after signing", std::string(build.size(), 'c'), build, signedAs,
       "are not those its manifest describes"},
      {"manifest of another title", build, build,
       [&](TBuildManifest m) {
         m.title = "swap_launcher";
         return signedAs(m);
       },
       "the manifest was made for the title \"swap_launcher\""},
      {"manifest of another version", build, build,
       [&](TBuildManifest m) {
         m.version = "2021-06-09 13:12:28";
         return signedAs(m);
       },
       "the manifest was made for the version \"2021-06-09 13:12:28\""},
      {"old bare signature", build, build,
       [&](TBuildManifest) { return SignText(keys.secretKey, "bytes") + "\n"; },
       "an old bare signature without a manifest is no longer accepted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string title = "signed-download-" + std::to_string(::getpid()) + "-" + c.what;
    publish(title, c.stored, c.described, c.manifest);
    auto reader = testdb::Upgrader("READER");
    CountingLibrary library(*reader);
    const auto row = library.NewestRow(title, "Linux64");
    ASSERT_TRUE(row.has_value());
    TempDir target;
    const std::string path = target.file("new_build");
    std::string refusal;
    try {
      FetchSignedFile(library, *row, title, "Linux64", {keys.publicKey}, path);
    } catch (const std::exception& e) {
      refusal = e.what();
    }
    if (*c.refusal == '\0') {
      EXPECT_EQ(refusal, "");
      EXPECT_EQ(testsupport::readFile(path), build);
    } else {
      EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
      EXPECT_FALSE(std::filesystem::exists(path));
    }
    // The manifest and at most as many bytes of the file as it names.
    EXPECT_LE(library.handed, 4096 + build.size());
  }
}

}  // namespace
