// maintctl lib keygen / sign as an administrator uses them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "self_upgrade/build_manifest.h"
#include "self_upgrade/signature.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::runTool;
using testsupport::writeFile;

// Runs maintctl as a command in a temporary folder and judges it by exit status, output and the
// files it leaves. One test carries a key from keygen to sign: lastWord picks the public key off
// the end of keygen's output, and that key then verifies the signature written beside the signed
// file. The other test gives keygen and sign keys and files they must refuse. Each test has to run
// keygen first, since the fixture supplies just a path.
std::string lastWord(const std::string& text) {
  const size_t end = text.find_last_not_of(" \n");
  // For "key ab\n" end is 5 and start 3, giving "ab"; for a lone word start is npos, so start + 1
  // wraps to 0 and the whole word is returned.
  const size_t start = text.find_last_of(" \n", end);
  return text.substr(start + 1, end - start);
}

class MaintctlSigning : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  // Built from dir, so the order of these two members matters. No file may exist here yet, as
  // keygen refuses to overwrite one.
  std::string secret = dir.file("release.key");
};

TEST_F(MaintctlSigning, KeygenWritesAPrivateKeyAndSignProducesAVerifiableSignature) {
  const auto keygen = runTool(MAINTCTL, {"lib", "keygen", secret});
  ASSERT_EQ(keygen.status, 0) << keygen.err;
  EXPECT_EQ(fs::status(secret).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  const std::string publicKey = lastWord(keygen.out);
  EXPECT_EQ(publicKey, PublicKeyOf(readFile(secret)));
  EXPECT_EQ(keygen.out.find(readFile(secret).substr(0, 20)),
            std::string::npos);  // the secret stays in its file

  writeFile(dir.file("maintd"), "build bytes");
  const auto sign = runTool(
      MAINTCTL, {"lib", "sign", secret, dir.file("maintd"), "--title", "岚舟电脑维护精灵发行版", "--platform",
                 "Linux64", "--version", "2021-06-10 08:00:00", "--version-num", "1623283200"});
  ASSERT_EQ(sign.status, 0) << sign.err;
  EXPECT_EQ(sign.out, dir.file("maintd.sig") + "\n");
  TBuildManifest expected;
  expected.title = "岚舟电脑维护精灵发行版";
  expected.platform = "Linux64";
  expected.version = "2021-06-10 08:00:00";
  expected.versionNum = 1623283200;
  expected.fileName = "maintd";
  EXPECT_EQ(VerifyManifest(readFile(dir.file("maintd.sig")), {publicKey}),
            DescribeFile(dir.file("maintd"), expected));

  // Without --version-num: the version read as local time, as the daemon reads its own.
  const auto local =
      runTool("/usr/bin/env", {"TZ=UTC", MAINTCTL, "lib", "sign", secret, dir.file("maintd"), "--title", "t",
                               "--platform", "p", "--version", "2021-06-10 08:00:00"});
  ASSERT_EQ(local.status, 0) << local.err;
  // 1623283200 is midnight UTC on that day; 08:00:00 in UTC adds 28800 seconds, which gives
  // 1623312000. The new number also shows that this run replaced the first signature file.
  EXPECT_EQ(ReadManifestUnverified(readFile(dir.file("maintd.sig"))).versionNum, 1623312000);

  // A version that is no time stamp is never signed.
  const auto bad = runTool(MAINTCTL, {"lib", "sign", secret, dir.file("maintd"), "--title", "t", "--platform",
                                      "p", "--version", "2021-06-10 08:00:00\n"});
  // Just the trailing line break sets this stamp apart from the accepted one, so the check has to
  // cover the whole string.
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("is no yyyy-mm-dd hh:nn:ss stamp"), std::string::npos) << bad.err;
}

TEST_F(MaintctlSigning, RefusesToOverwriteAKeyOrToUseOneOthersCanRead) {
  ASSERT_EQ(runTool(MAINTCTL, {"lib", "keygen", secret}).status, 0);
  const std::string key = readFile(secret);
  const auto again = runTool(MAINTCTL, {"lib", "keygen", secret});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "maintctl: cannot create the secret key file \"" + secret + "\": File exists\n");
  EXPECT_EQ(readFile(secret), key);

  writeFile(dir.file("maintd"), "build bytes");
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const std::vector<std::string> what = {"--title", "t",         "--platform",
                                         "p",       "--version", "2021-06-10 08:00:00"};
  const auto sign = [&](const std::string& key, const std::string& file) {
    std::vector<std::string> args = {"lib", "sign", key, file};
    args.insert(args.end(), what.begin(), what.end());
    return runTool(MAINTCTL, args);
  };
  const auto readable = sign(secret, dir.file("maintd"));
  EXPECT_EQ(readable.status, 1);
  EXPECT_EQ(readable.err, "maintctl: " + secret +
                              " can be read or changed by other users (mode not 0600); refusing to use it\n");
  fs::create_symlink(secret, dir.file("link.key"));
  // Back to 0600, so that the refusal below comes from the link and not from the mode, and the
  // missing-file case gets past the key check.
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(sign(dir.file("link.key"), dir.file("maintd")).status, 1);

  const auto missing = sign(secret, dir.file("absent"));
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find(dir.file("absent")), std::string::npos) << missing.err;
  // maintd itself was there to be signed, so this shows that the refused keys left no signature
  // behind.
  EXPECT_FALSE(fs::exists(dir.file("maintd.sig")));
  EXPECT_FALSE(fs::exists(dir.file("absent.sig")));
}

}  // namespace
