/*
 * Forwards the ISoftwareLibrary calls unchanged to the TdmUpgrader given at construction, so
 * callers depend on the interface alone. The upgrader is held by reference and not owned, so it
 * must outlive this object; its exceptions pass through uncaught.
 */
#include "self_upgrade/software_library.h"

bool TUpgraderLibrary::IsLibraryLoaded() const {
  return upgrader_.IsLibraryLoaded();
}

std::optional<TSoftwareRow> TUpgraderLibrary::NewestRow(const std::string& swName,
                                                        const std::string& targetPlatform) {
  return upgrader_.NewestRow(swName, targetPlatform);
}

std::optional<TSoftwareRow> TUpgraderLibrary::RowOfVersion(const std::string& swName,
                                                           const std::string& targetPlatform,
                                                           const std::string& version) {
  return upgrader_.RowOfVersion(swName, targetPlatform, version);
}

// Neither limit nor the chunks are checked at this level.
void TUpgraderLibrary::ReadStoredFile(int64_t swId, uint64_t limit,
                                      const std::function<void(const char*, size_t)>& sink) {
  upgrader_.ReadStoredFile(swId, limit, sink);
}

void TUpgraderLibrary::UploadFiles(const std::vector<TdmUpgrader::TUpload>& uploads) {
  upgrader_.UploadFiles(uploads);
}
