// The upload button ("上传自己", with -admin): when it is shown, and how it
// publishes the running build with its signed manifest, to a stand-in of the
// library and to the real library server (on Linux and, with the client DLL
// built for it, under wine).

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <tuple>

#include "app_def/app_def.h"
#include "platform/paths.h"
#include "self_upgrade/build_manifest.h"
#include "self_upgrade/signature.h"
#include "support/controller_fixture.h"
#include "support/fake_software_library.h"
#include "support/software_lib_server.h"

namespace {

using Controller = testsupport::ControllerTest;

// The running build and its manifest, signed as for title and platform of
// this program, at the program's path.
std::string writeSignedBuild(const std::string& program) {
  // The process id makes the content differ between test processes, so rows left by another
  // process are not taken for this upload.
  const std::string bytes = "the running build of process " + std::to_string(platform::currentProcessId());
  testsupport::writeFile(program, bytes);
  TBuildManifest fields;
  // Title, platform and version are those of the running build, while the version number is a
  // fixed value that the tests look for in the stored rows.
  fields.title = ReleaseTitle();
  fields.platform = std::string(TargetPlatform);
  fields.version = std::string(BuildVersion);
  fields.versionNum = 1623200000;
  fields.fileName = platform::fileNameOf(program);
  // The program has to be on disk before this, since the manifest describes that file. The key
  // pair is made for this one call and only its secret half is used.
  testsupport::writeFile(program + ".sig",
                         SignManifest(DescribeFile(program, fields), GenerateSigningKeys().secretKey));
  return bytes;
}

// Picks the error records by their level prefix; rfind with position 0 matches only at the start
// of a line, so the same text further in does not count.
std::vector<std::string> errorRecords(const std::vector<std::string>& log) {
  std::vector<std::string> errors;
  for (const std::string& line : log)
    if (line.rfind("[错误]", 0) == 0) errors.push_back(line);
  return errors;
}

// One fake library serves all cases, and a new controller is created for each, because the
// decision to show the button is made while the controller starts.
TEST_F(Controller, TheUploadIsShownOnlyWhenThisBuildIsNewerThanTheLibrarysNewest) {
  testsupport::FakeSoftwareLibrary fake;
  library = &fake;
  const std::string unreachable =
      "[错误] " + std::string(AppTitle) + "> 无法连接软件库服务器：server said no";
  const struct {
    const char* name;
    bool loaded;
    std::optional<std::string> newest;  // none: no row
    unsigned errorCode;
    bool shown;
    std::vector<std::string> errors;
  } cases[] = {
      {"client library not loaded", false, "2000-01-01 00:00:00", 0, false, {}},
      {"nothing published", true, std::nullopt, 0, true, {}},
      {"an older build", true, "2000-01-01 00:00:00", 0, true, {}},
      {"this build", true, std::string(BuildVersion), 0, false, {}},
      {"a newer build", true, "9999-01-01 00:00:00", 0, false, {}},
      {"a version of another form", true, "9999-01-01", 0, true, {}},
      {"the server unreachable", true, "2000-01-01 00:00:00", 2003, false, {unreachable}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store.EmptyLog();
    fake.loaded = c.loaded;
    fake.errorCode = c.errorCode;
    // The count and the rows would otherwise carry over from the case before.
    fake.queries = 0;
    fake.rows.clear();
    // The library's rows are keyed by title and platform together, so the row must carry this
    // build's own pair to be found.
    if (c.newest)
      fake.rows[{ReleaseTitle(), std::string(TargetPlatform)}] = {{7, *c.newest, 1, "maintd"}, "x"};
    create(nullptr, {"x", "-admin"});
    // "9999-01-01" has no time of day and does not count as a newer build, although its year alone
    // would put it ahead; the same date with a time hides the button.
    EXPECT_EQ(view.uploadVisible, c.shown);
    // The failing server is still asked exactly once; without the client library no query is
    // tried.
    EXPECT_EQ(fake.queries, c.loaded ? 1 : 0);
    EXPECT_EQ(errorRecords(logTexts()), c.errors);
    // The streamed message is evaluated only when the check fails, so front() is never called on
    // an empty list.
    EXPECT_TRUE(view.errors.empty()) << "logged, not a box at every start: " << view.errors.front();
  }
}

// Runs a successful upload first and then two failing ones against the same controller, so the
// later checks count on top of the first: still one information, and one more error each time.
TEST_F(Controller, TheUploadPublishesThroughTheLibraryAndShowsWhyItFailed) {
  testsupport::FakeSoftwareLibrary fake;
  library = &fake;
  const std::string program = settings().executablePath;
  const std::string bytes = writeSignedBuild(program);
  create(nullptr, {"x", "-admin"});
  controller->OnUploadClicked();
  EXPECT_EQ(view.informations, std::vector<std::string>{"上传完毕"});
  EXPECT_TRUE(view.errors.empty()) << view.errors.front();
  EXPECT_FALSE(view.busy);
  // at() throws when the row is missing, which fails the test instead of comparing against an
  // empty entry.
  const auto stored = [&](const std::string& title) {
    const auto& entry = fake.rows.at({title, std::string(TargetPlatform)});
    return std::make_tuple(entry.row.version, entry.row.versionNum, entry.row.fileName, entry.bytes);
  };
  // One upload makes two entries, the program under the title and its manifest under the title
  // with ".sig", both with the same version and number.
  EXPECT_EQ(stored(ReleaseTitle()),
            std::make_tuple(std::string(BuildVersion), int64_t{1623200000}, std::string("maintd"), bytes));
  EXPECT_EQ(stored(ReleaseTitle() + ".sig"),
            std::make_tuple(std::string(BuildVersion), int64_t{1623200000}, std::string("maintd.sig"),
                            testsupport::readFile(program + ".sig")));

  // A refusal of the library and a manifest that describes another file:
  // the reason in a box, no "上传完毕", the normal cursor back.
  fake.errorCode = 1142;
  controller->OnUploadClicked();
  ASSERT_EQ(view.errors.size(), 1u);
  EXPECT_NE(view.errors[0].find("server said no"), std::string::npos) << view.errors[0];
  fake.errorCode = 0;
  // Only the program changes; the manifest beside it still describes the earlier bytes, so the
  // upload is refused.
  testsupport::writeFile(program, bytes + " changed");
  controller->OnUploadClicked();
  ASSERT_EQ(view.errors.size(), 2u);
  EXPECT_NE(view.errors[1].find("sign it again"), std::string::npos) << view.errors[1];
  EXPECT_EQ(view.informations.size(), 1u);
  EXPECT_FALSE(view.busy);
  // Neither failed attempt replaced what the first upload stored.
  EXPECT_EQ(std::get<3>(stored(ReleaseTitle())), bytes);
}

TEST_F(Controller, TheUploadButtonPublishesTheRunningBuildWithItsManifest) {
  REQUIRE_TEST_SERVER();
  const std::string program = settings().executablePath;
  const std::string bytes = writeSignedBuild(program);
  const std::string title = ReleaseTitle();
  const std::string version(BuildVersion);
  const std::string platformName(TargetPlatform);

  testdb::Admin admin;
  // Runs before the upload, for rows left by a run that broke off, and again at the end. The left
  // join also removes a title that has no data parts.
  const auto cleanUp = [&] {
    admin.Exec(
        "delete d, t from software_title t left join software_file_data d on d.sw_id=t.sw_id "
        "where t.sw_name in (:t, concat(:t, '.sig')) and t.sw_version=:v and t.target_platform=:p",
        {{"t", title}, {"v", version}, {"p", platformName}});
  };
  cleanUp();
  // This local owns the client and the controller gets a bare pointer. The controller belongs to
  // the fixture and would outlive it, so it is reset by hand at the end.
  const std::unique_ptr<TdmUpgrader> publisher = testdb::Upgrader("PUBLISHER");
  // No -admin here: the click handler is called directly and does not depend on the button being
  // shown.
  create(nullptr, {}, publisher.get());
  controller->OnUploadClicked();
  EXPECT_EQ(view.informations, std::vector<std::string>{"上传完毕"});
  EXPECT_TRUE(view.errors.empty()) << view.errors.front();
  EXPECT_FALSE(view.busy);

  // The server joins the parts in part_no order and compares them with the expected bytes, so the
  // last column is 1 for equal content. Grouping by sw_id gives a duplicate title a row of its
  // own, which fails the comparison with a single expected row.
  const auto stored = [&](const std::string& swName, const std::string& content) {
    return admin.Rows(
        "select t.version_num, t.file_name, group_concat(d.file_data order by d.part_no separator '') = :b "
        "from software_title t join software_file_data d on d.sw_id=t.sw_id "
        "where t.sw_name=:t and t.sw_version=:v and t.target_platform=:p group by t.sw_id",
        {{"t", swName}, {"v", version}, {"p", platformName}, {"b", content}});
  };
  EXPECT_EQ(stored(title, bytes), std::vector<std::string>{"1623200000|maintd|1"});
  EXPECT_EQ(stored(title + ".sig", testsupport::readFile(program + ".sig")),
            std::vector<std::string>{"1623200000|maintd.sig|1"});
  controller.reset();  // before the library client it uses
  cleanUp();
}

}  // namespace
