/*
 * Accepts bytes from the library or from a local file only in the form a manifest describes.
 * FetchSignedFile finds the manifest row, verifies its text, compares it with the build's row and
 * only then streams the build; CopyDescribedFile starts from a manifest its caller already holds.
 * Both push their chunks through TCheckedFile, which bounds, writes and hashes them in a single
 * pass. The target survives only if Keep() completes: an exception before that unwinds through the
 * destructor, which deletes the file.
 */
#include "self_upgrade/signed_download.h"

#include <stdexcept>

#include "platform/exclusive_file.h"
#include "platform/file_ops.h"
#include "self_upgrade/signature.h"
#include "self_upgrade/software_library.h"

namespace {

// A new file of at most maxSize bytes, hashed as it is written, removed
// again unless Keep() finds it matches its manifest.
class TCheckedFile {
 public:
  // When the open fails, the constructor throws and the destructor never runs, so a file that
  // already stood at path_ is not deleted. The open sits in the body, after all members exist:
  // where constructing TSha256 throws, nothing has been created yet.
  TCheckedFile(std::string path, uint64_t maxSize) : path_(std::move(path)), maxSize_(maxSize) {
    if (!file_.open(path_, platform::ExclusiveFile::Mode::CreateNew))
      throw std::runtime_error("Unable to create file \"" + path_ + "\": " + file_.lastErrorText());
  }
  ~TCheckedFile() {
    if (kept_) return;
    file_.close();
    platform::deleteFile(path_);
  }
  TCheckedFile(const TCheckedFile&) = delete;
  TCheckedFile& operator=(const TCheckedFile&) = delete;

  void Write(const char* data, size_t size) {
    // size_ never exceeds maxSize_, so this subtraction cannot wrap, whereas size_ + size could.
    // With maxSize_ 100 and size_ 90, a chunk of 10 passes and one of 11 throws before any of it
    // is written.
    if (size > maxSize_ - size_) throw ESignatureError("\"" + path_ + "\" is larger than its manifest says");
    if (!file_.write(data, size))
      throw std::runtime_error("Unable to write file \"" + path_ + "\": " + file_.lastErrorText());
    hash_.Update(data, size);
    size_ += size;
  }
  // Compares what was written with manifest, then keeps the file.
  void Keep(const TBuildManifest& manifest) {
    // Write() has already stopped a stream that is too long; this catches one that ended early.
    if (size_ != manifest.size)
      throw ESignatureError("\"" + path_ + "\" has " + std::to_string(size_) + " bytes, its manifest " +
                            std::to_string(manifest.size));
    if (hash_.HexDigest() != manifest.sha256)
      throw ESignatureError("the bytes of \"" + path_ + "\" are not those its manifest describes");
    // kept_ is set only after the sync, so a failed sync still ends with the file deleted.
    if (!file_.sync())
      throw std::runtime_error("Unable to write file \"" + path_ + "\": " + file_.lastErrorText());
    file_.close();
    kept_ = true;
  }

 private:
  std::string path_;
  uint64_t maxSize_;
  platform::ExclusiveFile file_;
  TSha256 hash_;
  uint64_t size_ = 0;
  bool kept_ = false;
};

}  // namespace

void CheckManifestNamesRow(const TBuildManifest& manifest, const TSoftwareRow& row, const std::string& title,
                           const std::string& platform) {
  const auto differs = [](const char* field, const std::string& stated, const std::string& expected) {
    return ESignatureError("the manifest was made for " + std::string(field) + " \"" + stated + "\", not \"" +
                           expected + "\"");
  };
  if (manifest.title != title) throw differs("the title", manifest.title, title);
  if (manifest.platform != platform) throw differs("the platform", manifest.platform, platform);
  if (manifest.version != row.version) throw differs("the version", manifest.version, row.version);
  if (manifest.versionNum != row.versionNum)
    throw differs("the version number", std::to_string(manifest.versionNum), std::to_string(row.versionNum));
  if (manifest.fileName != row.fileName) throw differs("the file name", manifest.fileName, row.fileName);
  // The size becomes the limit of the download that follows, so it is bounded before anything
  // relies on it.
  if (manifest.size > BuildSizeLimit)
    throw ESignatureError("the manifest names " + std::to_string(manifest.size) +
                          " bytes, more than any build may have");
}

TBuildManifest FetchSignedFile(ISoftwareLibrary& library, const TSoftwareRow& row, const std::string& title,
                               const std::string& platform, const std::vector<std::string>& trustedKeys,
                               const std::string& targetPath) {
  const std::string manifestTitle = title + std::string(SignatureSuffix);
  const auto manifestRow = library.RowOfVersion(manifestTitle, platform, row.version);
  if (!manifestRow)
    throw ESignatureError("the library holds no manifest " + manifestTitle + " of version " + row.version);
  if (manifestRow->versionNum != row.versionNum)
    throw ESignatureError("the manifest row of " + title +
                          " has another version number than the build's row");
  std::string text;
  // The text is collected in memory, which is why its length is limited before its signature can
  // be checked.
  library.ReadStoredFile(manifestRow->swId, ManifestSizeLimit,
                         [&text](const char* data, size_t size) { text.append(data, size); });
  const TBuildManifest manifest = VerifyManifest(text, trustedKeys);
  CheckManifestNamesRow(manifest, row, title, platform);

  TCheckedFile file(targetPath, manifest.size);
  // The limit holds twice: the library is given it, and Write() enforces it again on the chunks
  // that arrive.
  library.ReadStoredFile(row.swId, manifest.size,
                         [&file](const char* data, size_t size) { file.Write(data, size); });
  file.Keep(manifest);
  return manifest;
}

void CopyDescribedFile(const std::string& source, const TBuildManifest& manifest,
                       const std::string& targetPath) {
  // This path does not go through CheckManifestNamesRow, so the size limit is repeated here.
  if (manifest.size > BuildSizeLimit)
    throw ESignatureError("the manifest names " + std::to_string(manifest.size) +
                          " bytes, more than any build may have");
  if (!platform::isOwnRegularFile(source))
    throw ESignatureError("\"" + source + "\" is not a file of this user");
  platform::ExclusiveFile in;
  if (!in.open(source, platform::ExclusiveFile::Mode::ReadExisting))
    throw ESignatureError("cannot open \"" + source + "\": " + in.lastErrorText());
  TCheckedFile file(targetPath, manifest.size);
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const int64_t n = in.read(buffer.data(), buffer.size());
    if (n < 0) throw ESignatureError("cannot read \"" + source + "\": " + in.lastErrorText());
    // Zero ends the copy. A source that turned out shorter than described is then refused by the
    // size comparison in Keep().
    if (n == 0) break;
    file.Write(buffer.data(), static_cast<size_t>(n));
  }
  file.Keep(manifest);
}
