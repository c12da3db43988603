/*
 * Loads a small signature or manifest file whole into a string, after refusing anything that is
 * not a regular file or is larger than a manifest may be. The text is returned as it stands; its
 * format is left to the caller.
 */
#include <filesystem>
#include <system_error>

#include "platform/exclusive_file.h"
#include "platform/paths.h"
#include "self_upgrade/build_manifest.h"
#include "self_upgrade/signature.h"

std::string ReadSignatureFile(const std::string& path) {
  // A manifest of a few lines; anything larger is none.
  constexpr size_t kMaxSize = ManifestSizeLimit;
  std::error_code ec;
  // symlink_status looks at the link itself, so a link to a regular file is refused. With ec
  // passed, a missing file does not throw here but ends in the error below.
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(platform::utf8Path(path), ec)))
    throw ESignatureError("no signature file \"" + path + "\"");
  platform::ExclusiveFile file;
  if (!file.open(path, platform::ExclusiveFile::Mode::ReadExisting))
    throw ESignatureError("cannot open \"" + path + "\": " + file.lastErrorText());
  std::string text(kMaxSize + 1, '\0');
  const int64_t n = file.read(text.data(), text.size());
  // Must come before the size check, where a negative count cast to size_t would be reported as a
  // file too large.
  if (n < 0) throw ESignatureError("cannot read \"" + path + "\": " + file.lastErrorText());
  if (static_cast<size_t>(n) > kMaxSize) throw ESignatureError("\"" + path + "\" is not a signature file");
  text.resize(static_cast<size_t>(n));
  return text;
}
