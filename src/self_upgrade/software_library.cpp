#include "self_upgrade/software_library.h"

#include "dm_upgrader/dm_upgrader.h"

bool TUpgraderLibrary::IsLibraryLoaded() const {
  return upgrader_.IsLibraryLoaded();
}

std::string TUpgraderLibrary::GetNewestVersion(const std::string& swName, const std::string& targetOs) {
  return upgrader_.GetNewestVersion(swName, targetOs);
}

std::string TUpgraderLibrary::DownloadSoftware(const std::string& dir, const std::string& swName,
                                               const std::string& targetPlatform) {
  return upgrader_.DownloadSoftware(dir, swName, targetPlatform);
}
