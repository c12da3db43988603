#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Signatures of published builds: Ed25519 over the whole file, computed in
// one pass (the pre-hashed form, so a file of any size takes constant
// memory).
//
// Text forms, each one line of standard base64 (RFC 4648, with padding):
// - a public key: the 32-byte key, 44 characters;
// - a secret key: the 64-byte key (seed followed by the public key), 88
//   characters;
// - a signature: the 64-byte signature, 88 characters; it is stored in the
//   file FILE.sig beside FILE, followed by a line break.
// Surrounding white space is ignored when a text is read.

// Appended to a file's name (and to a title in the software library) to
// name its signature.
inline constexpr std::string_view SignatureSuffix = ".sig";

class ESignatureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TSigningKeys {
  std::string publicKey;  // text form
  std::string secretKey;  // text form
};
TSigningKeys GenerateSigningKeys();

// The public key of a secret key's text; throws ESignatureError for a text
// that is not a secret key.
std::string PublicKeyOf(const std::string& secretKey);

// The signature text of the file at filePath.
std::string SignFile(const std::string& secretKey, const std::string& filePath);

// Returns normally when one of trustedKeys signed the file's bytes; throws
// ESignatureError with the reason otherwise (no key, a malformed signature,
// no key matches, the file unreadable). Keys that are not valid public keys
// are skipped; TrustedKeys() reports them beforehand.
void VerifyFile(const std::string& filePath, const std::string& signatureText,
                const std::vector<std::string>& trustedKeys);

// True for the text form of a public key.
bool IsPublicKeyText(const std::string& text);

// Ed25519 over a short text (a build manifest): the signature's text form.
std::string SignText(const std::string& secretKey, const std::string& text);
// Returns normally when one of trustedKeys signed text; throws
// ESignatureError with the reason otherwise.
void VerifyText(const std::string& text, const std::string& signatureText,
                const std::vector<std::string>& trustedKeys);

// SHA-256 over bytes fed in pieces; HexDigest() gives 64 lower-case hex
// digits. Construction throws ESignatureError when the signature library
// cannot be initialised.
class TSha256 {
 public:
  TSha256();
  ~TSha256();
  TSha256(const TSha256&) = delete;
  TSha256& operator=(const TSha256&) = delete;
  void Update(const char* data, size_t size);
  std::string HexDigest();

 private:
  struct State;
  State* state_;
};

// The text of the signature file at path (a small regular file, not a link);
// throws ESignatureError naming the file when there is none or it cannot be
// read.
std::string ReadSignatureFile(const std::string& path);
