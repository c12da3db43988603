// The signed build manifest: its exact text, what verifies, and the exact
// reason each damaged or foreign text is refused with.
#include "self_upgrade/build_manifest.h"

#include <gtest/gtest.h>

#include "self_upgrade/signature.h"
#include "support/temp_dir.h"

namespace {

// The first two characters are "9f", which the upper-case case below replaces with "9F", so a
// different hash here must also begin with 9f and keep its 64 digits.
const std::string kSha = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";  // of "test"

// These fields describe a file holding the four bytes "test". size and sha256 have to change
// together, because the DescribeFile test compares the result for such a file with this whole
// record.
TBuildManifest sample() {
  TBuildManifest m;
  m.title = "岚舟电脑维护精灵发行版";
  m.platform = "Linux64";
  m.version = "2021-06-10 08:00:00";
  m.versionNum = 1623283200;
  m.fileName = "maintd";
  m.size = 4;
  m.sha256 = kSha;
  return m;
}

// Returns the refusal text, or an empty string when the manifest is accepted, so an accepted text
// cannot pass for a refused one. Another exception type is not caught and fails the test.
std::string refusal(std::string_view text, const std::vector<std::string>& keys) {
  try {
    VerifyManifest(text, keys);
    return "";
  } catch (const ESignatureError& e) {
    return e.what();
  }
}

class Manifest : public ::testing::Test {
 protected:
  void SetUp() override { keys = GenerateSigningKeys(); }
  // A text with body signed as it stands (for texts SignManifest never makes).
  std::string signedBody(const std::string& body) const {
    // The signature covers the body with its last line break but not the signature line. A body
    // signed here passes the key check, so its refusal has to come from the rules for the lines.
    return body + "signature=" + SignText(keys.secretKey, body) + "\n";
  }
  TSigningKeys keys;
};

TEST_F(Manifest, TheSignedTextHasItsFixedLinesAndVerifiesToTheSameFields) {
  const std::string text = SignManifest(sample(), keys.secretKey);
  const std::string body =
      "maintd-build-manifest 1\n"
      "title=岚舟电脑维护精灵发行版\n"
      "platform=Linux64\n"
      "version=2021-06-10 08:00:00\n"
      "version_num=1623283200\n"
      "file_name=maintd\n"
      "size=4\n"
      "sha256=" +
      kSha + "\n";
  // This has to stop the test on failure, since substr in the next check throws when the text is
  // shorter than the body.
  ASSERT_EQ(text.substr(0, body.size()), body);
  EXPECT_EQ(text.substr(body.size(), 10), "signature=");
  // 10 characters of "signature=", 88 of base64 (which is what 64 bytes take) and 1 for the final
  // line break.
  EXPECT_EQ(text.size(), body.size() + 10 + 88 + 1);
  EXPECT_EQ(VerifyManifest(text, {keys.publicKey}), sample());
  EXPECT_EQ(ReadManifestUnverified(text), sample());

  TBuildManifest negative = sample();
  negative.versionNum = -5;
  // The version number may be negative and comes back with its sign, while the size of a manifest
  // may not be negative (see the refusals below).
  EXPECT_EQ(VerifyManifest(SignManifest(negative, keys.secretKey), {keys.publicKey}).versionNum, -5);
}

TEST_F(Manifest, DamagedForeignAndOldTextsAreRefusedWithTheirReason) {
  const std::string good = SignManifest(sample(), keys.secretKey);
  const std::string body = good.substr(0, good.find("signature="));
  const TSigningKeys stranger = GenerateSigningKeys();
  std::string changed = good;
  // Same length, new content: the signature line stays as it was, so it no longer fits the body.
  changed.replace(changed.find("size=4"), 6, "size=5");
  const std::string bare = SignText(keys.secretKey, "x") + "\n";
  // Edits the body and signs it again, so the key check passes and the field rule is what refuses.
  // The searched text must occur in the body, otherwise replace throws on npos.
  const auto withLine = [&](const std::string& from, const std::string& to) {
    std::string b = body;
    b.replace(b.find(from), from.size(), to);
    return signedBody(b);
  };
  // The other magic line and the cut line break leave a signature that no longer fits or is
  // incomplete, yet the expected reason is the form, so the form is judged before the signature.
  // With CR LF the value read is "4\r", hence the control character. With swapped lines the first
  // line expected is title, so title is the one reported.
  const struct {
    const char* what;
    std::string text;
    std::string reason;
  } cases[] = {
      {"signed by another key", SignManifest(sample(), stranger.secretKey),
       "the signature matches no trusted key"},
      {"a field changed after signing", changed, "the signature matches no trusted key"},
      {"old bare signature", bare,
       "an old bare signature without a manifest is no longer accepted: sign the build again with \"maintctl "
       "lib "
       "sign\" and publish it"},
      {"no final line break", good.substr(0, good.size() - 1), "not a build manifest (no final line break)"},
      {"another magic line", "maintd-build-manifest 2" + good.substr(good.find('\n')),
       "not a build manifest"},
      {"larger than a manifest", good + std::string(ManifestSizeLimit, '#'),
       "the manifest is larger than a manifest can be"},
      {"CR LF line ends", withLine("size=4\n", "size=4\r\n"),
       "the manifest's size is empty or holds a control character"},
      {"a field missing", withLine("size=4\n", ""), "the manifest lacks its line size"},
      {"fields swapped",
       withLine("title=岚舟电脑维护精灵发行版\nplatform=Linux64\n",
                "platform=Linux64\ntitle=岚舟电脑维护精灵发行版\n"),
       "the manifest lacks its line title"},
      {"an extra line", signedBody(body + "extra=1\n"), "the manifest has lines it should not have"},
      {"a leading zero", withLine("size=4", "size=04"), "the manifest's size is no number"},
      {"a negative size", withLine("size=4", "size=-4"), "the manifest's size is no number"},
      {"an upper-case hash", withLine(kSha, "9F" + kSha.substr(2)),
       "the manifest's sha256 is not 64 lower-case hex digits"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.text, {keys.publicKey}), c.reason) << c.what;
  // A correct text with an empty key list gets its own reason, not that of a signature without a
  // match.
  EXPECT_EQ(refusal(good, {}), "no trusted public key");
}

TEST_F(Manifest, AValueThatCannotStandOnOneLineIsNeverSigned) {
  TBuildManifest m = sample();
  // Written out as it stands, this value would put a line "size=1" of its own ahead of the real
  // size line.
  m.version = "2021-06-10 08:00:00\nsize=1";
  EXPECT_THROW(SignManifest(m, keys.secretKey), ESignatureError);
  m = sample();
  m.title = "";
  EXPECT_THROW(SignManifest(m, keys.secretKey), ESignatureError);
}

TEST_F(Manifest, DescribeFileGivesSizeAndSha256) {
  testsupport::TempDir dir;
  testsupport::writeFile(dir.file("f"), "test");
  TBuildManifest fields = sample();
  // size and sha256 are emptied so that equality with sample() shows both were filled from the
  // file, while the other fields passed through unchanged.
  fields.size = 0;
  fields.sha256.clear();
  EXPECT_EQ(DescribeFile(dir.file("f"), fields), sample());
}

}  // namespace
