/*
 * Does the Ed25519 signing and checking and the SHA-256 hashing with libsodium, with keys and
 * signatures passed in and out as base64 text. Files and short texts take separate paths: SignFile
 * and VerifyFile stream the file into a multi-part state, while SignText and VerifyText work on
 * the whole text at once. The two schemes differ, so a signature made by one pair does not verify
 * with the other. The public functions make sure that libsodium is initialised before they use it,
 * and secret keys are held in a type that wipes itself.
 */
#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/paths.h"
#include "self_upgrade/signature.h"

namespace {

constexpr size_t kReadChunk = 64 * 1024;

void ensureInitialized() {
  // sodium_init returns 1 when it has already run, so repeated calls do no harm; only a negative
  // result is a failure.
  if (sodium_init() < 0) throw ESignatureError("the signature library cannot be initialised");
}

std::string trimmed(const std::string& text) {
  const char* space = " \t\r\n";
  const size_t first = text.find_first_not_of(space);
  if (first == std::string::npos) return {};
  // For two spaces, "ab" and a line break, first is 2 and the last match is 3, so 3 - 2 + 1 = 2
  // characters are kept.
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::string toBase64(const unsigned char* bytes, size_t size) {
  // The length macro counts the terminating zero: 32 bytes need 45 characters here, and the resize
  // below brings the text to 44.
  std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  text.resize(std::strlen(text.c_str()));
  return text;
}

// Decodes exactly size bytes; false for anything else.
bool fromBase64(const std::string& text, unsigned char* bytes, size_t size) {
  const std::string t = trimmed(text);
  size_t decoded = 0;
  const char* end = nullptr;
  if (sodium_base642bin(bytes, size, t.data(), t.size(), nullptr, &decoded, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  // The decoder stops at the first character it does not know and still reports success, so end
  // must be at the end of the text. The count catches input that is too short; input that is too
  // long already fails because the buffer holds only size bytes.
  return decoded == size && end == t.data() + t.size();
}

// Feeds the file's bytes to the signature state, a chunk at a time.
void hashFile(crypto_sign_state& state, const std::string& filePath) {
  std::ifstream in(platform::utf8Path(filePath), std::ios::binary);
  if (!in) throw ESignatureError("cannot open \"" + filePath + "\": " + std::strerror(errno));
  std::array<unsigned char, kReadChunk> buffer;
  while (in) {
    in.read(reinterpret_cast<char*>(buffer.data()), buffer.size());
    // Only the bytes just read are fed in. The last chunk is usually shorter than the buffer,
    // whose rest still holds older data.
    crypto_sign_update(&state, buffer.data(), static_cast<unsigned long long>(in.gcount()));
  }
  if (in.bad()) throw ESignatureError("cannot read \"" + filePath + "\"");
}

// The destructor wipes the bytes on every way out of a scope, also when an exception is thrown.
// Keep decoded secret keys in this type and not in a plain array.
struct SecretKey {
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> bytes{};
  ~SecretKey() { sodium_memzero(bytes.data(), bytes.size()); }
};

void decodeSecretKey(const std::string& text, SecretKey& key) {
  // A secret key is its seed followed by its public key: the two must agree,
  // or the text is damaged.
  if (!fromBase64(text, key.bytes.data(), key.bytes.size()))
    throw ESignatureError("not a secret signing key");
  SecretKey fromSeed;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  // Derives the key pair again from the seed, the first 32 bytes. The secret half is not needed,
  // but it has to be wiped as well, hence the second SecretKey.
  crypto_sign_seed_keypair(pk.data(), fromSeed.bytes.data(), key.bytes.data());
  if (sodium_memcmp(pk.data(), key.bytes.data() + crypto_sign_SEEDBYTES, pk.size()) != 0)
    throw ESignatureError("not a secret signing key");
}

}  // namespace

TSigningKeys GenerateSigningKeys() {
  ensureInitialized();
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  SecretKey sk;
  crypto_sign_keypair(pk.data(), sk.bytes.data());
  return {toBase64(pk.data(), pk.size()), toBase64(sk.bytes.data(), sk.bytes.size())};
}

std::string PublicKeyOf(const std::string& secretKey) {
  ensureInitialized();
  SecretKey sk;
  decodeSecretKey(secretKey, sk);
  // The public key is the second half of the secret key, bytes 32 to 63. decodeSecretKey has just
  // checked that it belongs to the seed.
  return toBase64(sk.bytes.data() + crypto_sign_SEEDBYTES, crypto_sign_PUBLICKEYBYTES);
}

std::string SignFile(const std::string& secretKey, const std::string& filePath) {
  ensureInitialized();
  SecretKey sk;
  // The key is decoded before the file is opened, so a bad key fails without reading a possibly
  // large file.
  decodeSecretKey(secretKey, sk);
  crypto_sign_state state;
  crypto_sign_init(&state);
  hashFile(state, filePath);
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  crypto_sign_final_create(&state, signature.data(), nullptr, sk.bytes.data());
  return toBase64(signature.data(), signature.size());
}

bool IsPublicKeyText(const std::string& text) {
  // Answers false instead of throwing when the library cannot start, unlike the other functions
  // here.
  if (sodium_init() < 0) return false;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  return fromBase64(text, pk.data(), pk.size());
}

std::string SignText(const std::string& secretKey, const std::string& text) {
  ensureInitialized();
  SecretKey sk;
  decodeSecretKey(secretKey, sk);
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(text.data()),
                       text.size(), sk.bytes.data());
  return toBase64(signature.data(), signature.size());
}

void VerifyText(const std::string& text, const std::string& signatureText,
                const std::vector<std::string>& trustedKeys) {
  ensureInitialized();
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  if (!fromBase64(signatureText, signature.data(), signature.size()))
    throw ESignatureError("the signature is malformed");
  // Tells the two failures apart: no usable key in the list at all, or usable keys of which none
  // matches.
  bool anyKey = false;
  for (const std::string& keyText : trustedKeys) {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
    if (!fromBase64(keyText, pk.data(), pk.size())) continue;
    anyKey = true;
    if (crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                    text.size(), pk.data()) == 0)
      return;
  }
  throw ESignatureError(anyKey ? "the signature matches no trusted key" : "no trusted public key");
}

// Defined here so that the header needs no libsodium types.
struct TSha256::State {
  crypto_hash_sha256_state hash;
};

TSha256::TSha256() {
  // Comes before the allocation, so nothing has to be freed when it throws.
  ensureInitialized();
  state_ = new State;
  crypto_hash_sha256_init(&state_->hash);
}

TSha256::~TSha256() {
  delete state_;
}

void TSha256::Update(const char* data, size_t size) {
  crypto_hash_sha256_update(&state_->hash, reinterpret_cast<const unsigned char*>(data), size);
}

// Finishing ends the hash: call this once, after the last Update.
std::string TSha256::HexDigest() {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&state_->hash, digest.data());
  // 32 bytes make 64 digits, and sodium_bin2hex also writes a terminating zero, which is the 65th
  // character removed below.
  std::string hex(digest.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  hex.pop_back();
  return hex;
}

void VerifyFile(const std::string& filePath, const std::string& signatureText,
                const std::vector<std::string>& trustedKeys) {
  ensureInitialized();
  std::vector<std::array<unsigned char, crypto_sign_PUBLICKEYBYTES>> keys;
  for (const std::string& text : trustedKeys) {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
    if (fromBase64(text, pk.data(), pk.size())) keys.push_back(pk);
  }
  // Keys and signature are checked before the file is read, so these errors cost no pass over the
  // file.
  if (keys.empty()) throw ESignatureError("no trusted public key");
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  if (!fromBase64(signatureText, signature.data(), signature.size()))
    throw ESignatureError("the signature of \"" + filePath + "\" is malformed");

  // The file is read once; each key checks a copy of the same state.
  crypto_sign_state state;
  crypto_sign_init(&state);
  hashFile(state, filePath);
  for (auto& pk : keys) {
    // Finishing a check changes the state, so the next key could not use the same one again.
    crypto_sign_state copy = state;
    if (crypto_sign_final_verify(&copy, signature.data(), pk.data()) == 0) return;
  }
  throw ESignatureError("the signature of \"" + filePath + "\" matches no trusted key");
}
