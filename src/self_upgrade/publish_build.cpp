/*
 * Checks a build file against the manifest beside it, if there is one, and uploads both to the
 * software library. Without a manifest the file goes up alone, with a version number given by the
 * caller or derived from the version stamp. With one, PublishBuild builds the manifest that this
 * file and these arguments would need and compares it with the stated one. The upload is reached
 * only when the two are equal.
 */
#include "self_upgrade/publish_build.h"

#include <stdexcept>

#include "app_def/app_def.h"
#include "dm_upgrader/dm_upgrader.h"
#include "platform/file_ops.h"
#include "self_upgrade/build_manifest.h"
#include "self_upgrade/signature.h"
#include "self_upgrade/software_library.h"

namespace {

// The colon covers a drive-relative path: "C:app.exe" gives "app.exe". A path without a separator
// is returned whole.
std::string fileNamePart(const std::string& path) {
  const size_t separator = path.find_last_of("/\\:");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

}  // namespace

TPublished PublishBuild(ISoftwareLibrary& library, const std::string& title, const std::string& filePath,
                        const std::string& platform, const std::string& version,
                        std::optional<int64_t> versionNum) {
  if (!IsVersionStamp(version))
    throw std::runtime_error("the version \"" + version + "\" is no yyyy-mm-dd hh:nn:ss stamp");
  const std::string manifestPath = filePath + std::string(SignatureSuffix);
  TPublished published;
  if (!platform::fileExists(manifestPath)) {
    published.versionNum = versionNum ? *versionNum : VersionToUnixSeconds(version);
    library.UploadFiles({{title, filePath, platform, version, published.versionNum}});
    return published;
  }
  TBuildManifest stated;
  try {
    // The signature is not checked here; what follows only tests whether the stated fields fit the
    // file and the arguments.
    stated = ReadManifestUnverified(ReadSignatureFile(manifestPath));
  } catch (const ESignatureError& e) {
    throw std::runtime_error(manifestPath + ": " + e.what());
  }
  // Starting from a copy means that a field not replaced below cannot cause a difference. That is
  // the case for the version number when the caller gives none.
  TBuildManifest expected = stated;
  expected.title = title;
  expected.platform = platform;
  expected.version = version;
  expected.fileName = fileNamePart(filePath);
  if (versionNum) expected.versionNum = *versionNum;
  try {
    // Replaces size and sha256 with those of the file as it is now, so a file changed after
    // signing no longer matches.
    expected = DescribeFile(filePath, expected);
  } catch (const ESignatureError& e) {
    throw std::runtime_error(e.what());
  }
  if (stated != expected)
    throw std::runtime_error(manifestPath + " does not describe this file as title \"" + title +
                             "\", platform \"" + platform + "\", version \"" + version + "\"" +
                             (versionNum ? ", version number " + std::to_string(*versionNum) : "") +
                             ": sign it again with these values");
  // Both entries go in one call and carry the same version number, the one the manifest states.
  library.UploadFiles(
      {{title + std::string(SignatureSuffix), manifestPath, platform, version, stated.versionNum},
       {title, filePath, platform, version, stated.versionNum}});
  published.versionNum = stated.versionNum;
  published.withManifest = true;
  return published;
}
