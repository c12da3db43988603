/*
 * Writes, reads and checks the text manifest that ties a build file to its title, platform,
 * version and hash. Signing builds the field lines with body() and appends a signature over
 * exactly those bytes. Reading goes the other way: splitManifest cuts the text at the signature
 * line and parseBody takes the fields from the part before it. VerifyManifest puts the signature
 * check between these two steps, while ReadManifestUnverified leaves it out.
 */
#include "self_upgrade/build_manifest.h"

#include <charconv>
#include <fstream>

#include "platform/paths.h"
#include "self_upgrade/signature.h"

namespace {

// The order is part of the format: body() lists its values in this order and parseBody() picks
// them by index, so a change here must be made in both.
constexpr const char* FieldNames[] = {"title",     "platform", "version", "version_num",
                                      "file_name", "size",     "sha256"};
constexpr std::string_view SignatureKey = "signature=";

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
// count as below 0x20. Refusing LF also keeps a value from starting a line of its own.
bool isPlainValue(std::string_view value) {
  for (const char c : value)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  return true;
}

bool isHexDigest(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// A decimal number written the one way this format allows.
template <typename T>
bool parseNumber(std::string_view text, T& value) {
  const bool negative = !text.empty() && text.front() == '-';
  const std::string_view digits = negative ? text.substr(1) : text;
  // from_chars alone would take "007" and "-0", so these are refused first. Each number then has a
  // single spelling.
  if (digits.empty() || (digits.size() > 1 && digits.front() == '0') || (negative && digits == "0"))
    return false;
  // The end check refuses trailing characters, as in "12a". A minus sign fails here for an
  // unsigned type, so "-5" can be a version_num but not a size.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

std::string body(const TBuildManifest& m) {
  const std::string values[] = {
      m.title, m.platform, m.version, std::to_string(m.versionNum), m.fileName, std::to_string(m.size),
      m.sha256};
  std::string text = std::string(ManifestMagic) + "\n";
  for (size_t i = 0; i < std::size(FieldNames); ++i) {
    // Writing applies the same value checks as parseBody, so a manifest that reading would refuse
    // for its values is not signed.
    if (values[i].empty() || !isPlainValue(values[i]))
      throw ESignatureError(std::string("the manifest's ") + FieldNames[i] +
                            " is empty or holds a control character");
    text += std::string(FieldNames[i]) + "=" + values[i] + "\n";
  }
  if (!isHexDigest(m.sha256)) throw ESignatureError("the manifest's sha256 is not 64 lower-case hex digits");
  return text;
}

// A text that is one line of base64 and nothing else: the bare signature of
// earlier releases.
bool isBareSignature(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (text.empty()) return false;
  for (const char c : text)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
          c == '/' || c == '='))
      return false;
  return true;
}

}  // namespace

// The signature covers the text up to and including the line break before "signature=", which is
// the same stretch splitManifest returns as the signed part.
std::string SignManifest(const TBuildManifest& manifest, const std::string& secretKey) {
  const std::string text = body(manifest);
  return text + std::string(SignatureKey) + SignText(secretKey, text) + "\n";
}

namespace {

// The signed part and the signature of a manifest's text.
std::pair<std::string, std::string> splitManifest(std::string_view text) {
  if (text.size() > ManifestSizeLimit) throw ESignatureError("the manifest is larger than a manifest can be");
  // Checked ahead of the format tests so that an old signature gets a message saying what to do,
  // not just "not a build manifest".
  if (isBareSignature(text))
    throw ESignatureError(
        "an old bare signature without a manifest is no longer accepted: sign the build again with "
        "\"maintctl lib sign\" and publish it");
  if (text.empty() || text.back() != '\n')
    throw ESignatureError("not a build manifest (no final line break)");
  // The search includes the line break before the key, so "signature=" inside a value, as in a
  // title, does not match.
  const size_t signatureLine = text.rfind("\n" + std::string(SignatureKey));
  if (text.substr(0, ManifestMagic.size() + 1) != std::string(ManifestMagic) + "\n" ||
      signatureLine == std::string_view::npos)
    throw ESignatureError("not a build manifest");
  // The extra 1 steps over the line break that the search matched. The text is known to end in a
  // line break, so there is always one left to remove next.
  std::string_view signature = text.substr(signatureLine + 1 + SignatureKey.size());
  signature.remove_suffix(1);
  // A line break still in here means that lines follow the signature; they would not be covered by
  // it.
  if (signature.find('\n') != std::string_view::npos) throw ESignatureError("not a build manifest");
  return {std::string(text.substr(0, signatureLine + 1)), std::string(signature)};
}

// Expects a text that starts with the magic line, as splitManifest has checked; the first substr
// relies on it.
TBuildManifest parseBody(std::string_view signedPart) {
  std::string_view rest = signedPart.substr(ManifestMagic.size() + 1);
  std::string values[std::size(FieldNames)];
  for (size_t i = 0; i < std::size(FieldNames); ++i) {
    const size_t eol = rest.find('\n');
    const std::string key = std::string(FieldNames[i]) + "=";
    if (eol == std::string_view::npos || rest.substr(0, key.size()) != key)
      throw ESignatureError(std::string("the manifest lacks its line ") + FieldNames[i]);
    // eol counts from the start of the line. For "size=1234" it is 9 and the key has 5 characters,
    // which leaves the 4 of "1234".
    values[i] = std::string(rest.substr(key.size(), eol - key.size()));
    if (values[i].empty() || !isPlainValue(values[i]))
      throw ESignatureError(std::string("the manifest's ") + FieldNames[i] +
                            " is empty or holds a control character");
    rest.remove_prefix(eol + 1);
  }
  if (!rest.empty()) throw ESignatureError("the manifest has lines it should not have");
  TBuildManifest m;
  m.title = values[0];
  m.platform = values[1];
  m.version = values[2];
  if (!parseNumber(values[3], m.versionNum)) throw ESignatureError("the manifest's version_num is no number");
  m.fileName = values[4];
  if (!parseNumber(values[5], m.size)) throw ESignatureError("the manifest's size is no number");
  m.sha256 = values[6];
  if (!isHexDigest(m.sha256)) throw ESignatureError("the manifest's sha256 is not 64 lower-case hex digits");
  return m;
}

}  // namespace

TBuildManifest VerifyManifest(std::string_view text, const std::vector<std::string>& trustedKeys) {
  const auto [signedPart, signature] = splitManifest(text);
  // Nothing of the text is believed before its signature holds.
  VerifyText(signedPart, signature, trustedKeys);
  return parseBody(signedPart);
}

TBuildManifest ReadManifestUnverified(std::string_view text) {
  return parseBody(splitManifest(text).first);
}

TBuildManifest DescribeFile(const std::string& filePath, TBuildManifest fields) {
  std::ifstream in(platform::utf8Path(filePath), std::ios::binary);
  if (!in) throw ESignatureError("cannot open \"" + filePath + "\"");
  TSha256 hash;
  uint64_t size = 0;
  std::vector<char> buffer(64 * 1024);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const size_t n = static_cast<size_t>(in.gcount());
    // The last read usually comes up short and sets the end-of-file state, yet its bytes count. A
    // file of 100000 bytes gives 65536 and then 34464.
    hash.Update(buffer.data(), n);
    size += n;
  }
  // Reaching the end also sets the stream's fail state, so only bad() tells a read error from a
  // normal end.
  if (in.bad()) throw ESignatureError("cannot read \"" + filePath + "\"");
  fields.size = size;
  fields.sha256 = hash.HexDigest();
  return fields;
}
