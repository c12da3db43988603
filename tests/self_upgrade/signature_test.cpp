// Signing and verifying builds, the trusted-key list and the record of
// rolled-back versions.
#include "self_upgrade/signature.h"

#include <gtest/gtest.h>

#include <string>

#include "self_upgrade/rolled_back_versions.h"
#include "self_upgrade/trusted_keys.h"
#include "support/temp_dir.h"

namespace {

using testsupport::writeFile;

// Gives an empty string when the file verifies and the refusal text otherwise. Tests compare with
// "" for success and with the exact text, or just "not empty", for failure.
std::string verifyError(const std::string& file, const std::string& signature,
                        const std::vector<std::string>& keys) {
  try {
    VerifyFile(file, signature, keys);
    return "";
  } catch (const ESignatureError& e) {
    return e.what();
  }
}

class Signatures : public ::testing::Test {
 protected:
  void SetUp() override {
    // Larger than one read chunk, so a change at the end shows that the
    // whole file is covered.
    content.assign(200 * 1024 + 7, 'x');
    writeFile(file, content);
    signer = GenerateSigningKeys();
    other = GenerateSigningKeys();
  }

  // Must stay above file: members are initialised in order of declaration, and the initialiser of
  // file calls dir.file.
  testsupport::TempDir dir;
  std::string file = dir.file("maintd");
  std::string content;
  TSigningKeys signer, other;
};

TEST_F(Signatures, KeyTextsAreBase64AndTheSecretKeyCarriesThePublicKey) {
  // Base64 of 32 bytes is 44 characters, and of 64 bytes 88.
  EXPECT_EQ(signer.publicKey.size(), 44u);
  EXPECT_EQ(signer.secretKey.size(), 88u);
  EXPECT_NE(signer.publicKey, other.publicKey);
  EXPECT_EQ(PublicKeyOf(signer.secretKey), signer.publicKey);
  // White space around a key text is ignored, so a key read from a file with its line end still
  // works.
  EXPECT_EQ(PublicKeyOf(" " + signer.secretKey + "\n"), signer.publicKey);
  EXPECT_TRUE(IsPublicKeyText(signer.publicKey + "\r\n"));

  std::string damaged = signer.secretKey;
  // Choosing between A and B makes sure the character really changes. The text stays valid base64
  // of the right length, so the refusal must come from comparing the two halves.
  damaged[5] = damaged[5] == 'A' ? 'B' : 'A';  // seed and public half disagree
  for (const std::string& bad : {damaged, signer.publicKey, std::string("not base64!"), std::string()}) {
    EXPECT_THROW(PublicKeyOf(bad), ESignatureError) << bad;
    EXPECT_THROW(SignFile(bad, file), ESignatureError) << bad;
  }
  // Dropping four base64 characters removes three bytes: still well-formed, but 29 bytes instead
  // of 32. The secret key fails the other way, being too long.
  for (const std::string& bad :
       {signer.secretKey, signer.publicKey.substr(4), std::string("a,b"), std::string()})
    EXPECT_FALSE(IsPublicKeyText(bad)) << bad;
}

TEST_F(Signatures, OnlyTheUnchangedFileWithATrustedKeyVerifies) {
  const std::string signature = SignFile(signer.secretKey, file);
  EXPECT_EQ(signature.size(), 88u);
  EXPECT_EQ(verifyError(file, signature, {signer.publicKey}), "");
  // A key that does not match and an entry that is no key are both passed over until the third one
  // fits. The line break after the signature does no harm.
  EXPECT_EQ(verifyError(file, signature + "\n", {other.publicKey, "junk", signer.publicKey}), "");

  EXPECT_EQ(verifyError(file, signature, {other.publicKey}),
            "the signature of \"" + file + "\" matches no trusted key");
  EXPECT_EQ(verifyError(file, signature, {}), "no trusted public key");
  // A list with nothing usable in it counts as an empty list.
  EXPECT_EQ(verifyError(file, signature, {"junk"}), "no trusted public key");
  EXPECT_EQ(verifyError(file, "", {signer.publicKey}), "the signature of \"" + file + "\" is malformed");
  // Still valid base64, but 61 bytes instead of 64, so it is refused as malformed before any key
  // could match.
  EXPECT_EQ(verifyError(file, signature.substr(4), {signer.publicKey}),
            "the signature of \"" + file + "\" is malformed");
  // Another file's signature.
  writeFile(dir.file("other"), "other");
  EXPECT_NE(verifyError(file, SignFile(signer.secretKey, dir.file("other")), {signer.publicKey}), "");

  // First the last byte changes at the same length, then the file becomes one byte shorter, so a
  // changed end and a cut end are both noticed.
  content.back() = 'y';
  writeFile(file, content);
  EXPECT_NE(verifyError(file, signature, {signer.publicKey}), "");
  content.pop_back();
  writeFile(file, content);
  EXPECT_NE(verifyError(file, signature, {signer.publicKey}), "");

  const std::string missing = dir.file("absent");
  // rfind with position 0 tests for a prefix. The text after the colon is left open.
  EXPECT_EQ(verifyError(missing, signature, {signer.publicKey}).rfind("cannot open \"" + missing + "\": ", 0),
            0u);
}

TEST_F(Signatures, AnEmptyFileCanBeSigned) {
  writeFile(file, "");
  EXPECT_EQ(verifyError(file, SignFile(signer.secretKey, file), {signer.publicKey}), "");
}

TEST(TrustedKeys, ListedKeysAreTrimmedDeduplicatedAndCheckedAfterTheBuiltInKey) {
  const std::string a = GenerateSigningKeys().publicKey;
  const std::string b = GenerateSigningKeys().publicKey;
  std::vector<std::string> expected;
  // The built-in key may be empty, so the expected lists start with it just when there is one.
  if (!BuiltInPublicKey().empty()) expected.push_back(BuiltInPublicKey());
  const auto plus = [&expected](std::vector<std::string> more) {
    std::vector<std::string> all = expected;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  EXPECT_EQ(TrustedKeys("").keys, expected);
  EXPECT_EQ(TrustedKeys(" , ,").keys, expected);
  EXPECT_EQ(TrustedKeys(a).keys, plus({a}));
  // Spaces and tabs around an entry are dropped, the second a is left out, and the order of first
  // appearance is kept.
  EXPECT_EQ(TrustedKeys(" " + a + " ,\t" + b + ", " + a).keys, plus({a, b}));
  // Without its first character b has 43 characters, which is no complete base64 text. Such
  // entries are handed back as rejected, in their order, and do not spoil the good key beside
  // them.
  const TTrustedKeys withJunk = TrustedKeys(a + ",secret," + b.substr(1));
  EXPECT_EQ(withJunk.keys, plus({a}));
  EXPECT_EQ(withJunk.rejected, (std::vector<std::string>{"secret", b.substr(1)}));
}

TEST(RolledBackVersions, ListsEachVersionOnceAndSurvivesANewObject) {
  testsupport::TempDir dir;
  const TRolledBackVersions record(dir.str());
  EXPECT_FALSE(record.Contains("2021-06-10 08:00:00"));
  record.Add("2021-06-10 08:00:00");
  record.Add("2021-06-10 08:00:00");
  record.Add("2021-07-01 09:00:00");
  // A second object on the same folder has just the disk to learn from, so this shows that Add
  // wrote the versions out.
  const TRolledBackVersions again(dir.str());
  EXPECT_TRUE(again.Contains("2021-06-10 08:00:00"));
  EXPECT_TRUE(again.Contains("2021-07-01 09:00:00"));
  EXPECT_FALSE(again.Contains("2021-06-10 08:00:01"));
  EXPECT_FALSE(again.Contains(""));
  // One version a line in the order of adding. The final line break does not make the empty string
  // a listed version.
  EXPECT_EQ(testsupport::readFile(again.FileName()), "2021-06-10 08:00:00\n2021-07-01 09:00:00\n");
}

}  // namespace
