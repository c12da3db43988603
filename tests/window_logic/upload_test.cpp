// The upload button ("上传自己", with -admin) publishes the running build
// with its signed manifest to the real library server, on Linux and, with
// the client DLL built for it, under wine.

#include <gtest/gtest.h>

#include <fstream>

#include "app_def/app_def.h"
#include "platform/paths.h"
#include "self_upgrade/build_manifest.h"
#include "self_upgrade/signature.h"
#include "support/controller_fixture.h"
#include "support/software_lib_server.h"

namespace {

using Controller = testsupport::ControllerTest;

TEST_F(Controller, TheUploadButtonPublishesTheRunningBuildWithItsManifest) {
  REQUIRE_TEST_SERVER();
  const std::string program = settings().executablePath;
  const std::string bytes = "the running build of process " + std::to_string(platform::currentProcessId());
  testsupport::writeFile(program, bytes);
  TBuildManifest fields;
  fields.title = ReleaseTitle();
  fields.platform = std::string(TargetPlatform);
  fields.version = std::string(BuildVersion);
  fields.versionNum = 1623200000;
  fields.fileName = platform::fileNameOf(program);
  testsupport::writeFile(program + ".sig",
                         SignManifest(DescribeFile(program, fields), GenerateSigningKeys().secretKey));

  testdb::Admin admin;
  const auto cleanUp = [&] {
    admin.Exec(
        "delete d, t from software_title t left join software_file_data d on d.sw_id=t.sw_id "
        "where t.sw_name in (:t, concat(:t, '.sig')) and t.sw_version=:v and t.target_platform=:p",
        {{"t", fields.title}, {"v", fields.version}, {"p", fields.platform}});
  };
  cleanUp();
  const std::unique_ptr<TdmUpgrader> publisher = testdb::Upgrader("PUBLISHER");
  create(nullptr, {}, publisher.get());
  controller->OnUploadClicked();
  EXPECT_EQ(view.informations, std::vector<std::string>{"上传完毕"});
  EXPECT_TRUE(view.errors.empty()) << view.errors.front();
  EXPECT_FALSE(view.busy);

  const auto stored = [&](const std::string& title, const std::string& content) {
    return admin.Rows(
        "select t.version_num, t.file_name, group_concat(d.file_data order by d.part_no separator '') = :b "
        "from software_title t join software_file_data d on d.sw_id=t.sw_id "
        "where t.sw_name=:t and t.sw_version=:v and t.target_platform=:p group by t.sw_id",
        {{"t", title}, {"v", fields.version}, {"p", fields.platform}, {"b", content}});
  };
  EXPECT_EQ(stored(fields.title, bytes), std::vector<std::string>{"1623200000|maintd|1"});
  EXPECT_EQ(stored(fields.title + ".sig", testsupport::readFile(program + ".sig")),
            std::vector<std::string>{"1623200000|maintd.sig|1"});
  controller.reset();  // before the library client it uses
  cleanUp();
}

}  // namespace
