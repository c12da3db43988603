// The signature functions of a build without the signature library (the
// Windows cross build: Debian has no such library for it). Nothing can be
// signed and every verification fails with that reason, so such a build
// never upgrades itself.
#include "self_upgrade/signature.h"

namespace {

[[noreturn]] void unavailable() {
  throw ESignatureError("this build has no signature support");
}

}  // namespace

bool SignaturesAvailable() {
  return false;
}

TSigningKeys GenerateSigningKeys() {
  unavailable();
}

std::string PublicKeyOf(const std::string&) {
  unavailable();
}

std::string SignFile(const std::string&, const std::string&) {
  unavailable();
}

bool IsPublicKeyText(const std::string&) {
  return false;
}

void VerifyFile(const std::string&, const std::string&, const std::vector<std::string>&) {
  unavailable();
}

std::string SignText(const std::string&, const std::string&) {
  unavailable();
}

void VerifyText(const std::string&, const std::string&, const std::vector<std::string>&) {
  unavailable();
}

struct TSha256::State {};

TSha256::TSha256() : state_(nullptr) {
  unavailable();
}

TSha256::~TSha256() = default;

void TSha256::Update(const char*, size_t) {
  unavailable();
}

std::string TSha256::HexDigest() {
  unavailable();
}
