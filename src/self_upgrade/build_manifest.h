#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The signed manifest that is published beside every build, in the row of
// the build's title followed by ".sig" (same platform and version). It
// states what the build is for, so that a signature made for one title,
// platform or version is never accepted for another, and which bytes make
// it, so that the file can be checked as it streams in.
//
// The text, UTF-8, every line ending in LF alone, exactly these lines in
// this order:
//
//   maintd-build-manifest 1
//   title=TITLE
//   platform=PLATFORM
//   version=VERSION             yyyy-mm-dd hh:nn:ss
//   version_num=N               decimal, as stored in the library
//   file_name=NAME              the stored file name
//   size=BYTES                  decimal
//   sha256=HEX                  64 lower-case hex digits of the file's SHA-256
//   signature=BASE64            Ed25519 over every byte before this line
//
// Values hold no control character; numbers have no sign (version_num may
// be negative), no leading zero and no spaces. Anything else is refused.

inline constexpr std::string_view ManifestMagic = "maintd-build-manifest 1";
// A manifest is a few hundred bytes; the download of one stops here.
inline constexpr uint64_t ManifestSizeLimit = 4096;
// No download is larger, whatever its manifest says.
inline constexpr uint64_t BuildSizeLimit = uint64_t{512} * 1024 * 1024;

struct TBuildManifest {
  std::string title;
  std::string platform;
  std::string version;
  int64_t versionNum = 0;
  std::string fileName;
  uint64_t size = 0;
  std::string sha256;  // lower-case hex

  bool operator==(const TBuildManifest&) const = default;
};

// The signed text of manifest; throws ESignatureError when a value cannot
// be written (a control character, an empty title) or the key is no key.
std::string SignManifest(const TBuildManifest& manifest, const std::string& secretKey);

// The manifest in text when one of trustedKeys signed it; throws
// ESignatureError with the reason otherwise (too large, not a manifest, an
// old bare signature, a signature no trusted key made).
TBuildManifest VerifyManifest(std::string_view text, const std::vector<std::string>& trustedKeys);

// The fields of a manifest's text without checking its signature: for the
// publisher, who holds no trusted keys, to see what he is about to publish.
TBuildManifest ReadManifestUnverified(std::string_view text);

// The manifest of the file at filePath (its size and SHA-256) with the
// other fields as given; throws ESignatureError when it cannot be read.
TBuildManifest DescribeFile(const std::string& filePath, TBuildManifest fields);
