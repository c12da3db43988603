/*
 * Holds the build's identity and the changeable application title, and composes the captions from
 * them. Version strings are compared as bytes, while their conversion to time goes through
 * ParseDateTimeText, which also decides whether a stamp is well formed. The title is reached under
 * a mutex; the build constants need none because they stay fixed.
 */
#include "app_def/app_def.h"

#include <mutex>
#include <stdexcept>

#include "app_def/build_info.h"
#include "app_def/date_time.h"
#include "platform/paths.h"

const std::string_view BuildVersion = MAINTD_BUILD_VERSION;
const std::string_view TargetPlatform = MAINTD_TARGET_PLATFORM;
const std::string_view ToolPlatform = MAINTD_TOOL_PLATFORM;
const std::string_view ToolFileName = MAINTD_TOOL_FILE_NAME;

namespace {
// The application object's title: written once at start-up, read from any thread.
std::mutex titleMutex;
std::string applicationTitle{AppTitle};
}  // namespace

void SetApplicationTitle(std::string title) {
  std::lock_guard lock(titleMutex);
  applicationTitle = std::move(title);
}

std::string ApplicationTitle() {
  std::lock_guard lock(titleMutex);
  // The copy is made under the lock, so a caller keeps its text even if another thread sets a new
  // title.
  return applicationTitle;
}

std::string ReleaseTitle() {
  return ApplicationTitle() + std::string(ReleaseSuffix);
}

std::string AppVendorName() {
  return std::string(AppVendorNameText);
}

std::string AppProductPath() {
  return std::string(AppFamilyName) + platform::pathDelimiter() + std::string(AppToolName);
}

int CompareVersions(std::string_view a, std::string_view b) {
  // string_view::compare is a char_traits<char> comparison; make it unsigned
  // byte order explicitly so bytes >= 0x80 sort after ASCII.
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[i]);
    // The first differing byte decides: "2024-01-09" against "2024-01-10" differs at '0' and '1',
    // giving -1.
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  // Equal up to the shorter length: the longer string sorts later, so "1.0" comes before "1.0.1".
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool IsVersionStamp(std::string_view version) {
  DateTimeParts p{};
  return ParseDateTimeText(version, p);
}

int64_t VersionToUnixSeconds(std::string_view version) {
  DateTimeParts p{};
  if (!ParseDateTimeText(version, p)) {
    throw std::invalid_argument("invalid version string: " + std::string(version));
  }
  return LocalPartsToUnixSeconds(p);
}

// Throws as VersionToUnixSeconds does if the configured stamp is malformed.
int64_t BuildVersionNum() {
  return VersionToUnixSeconds(BuildVersion);
}

std::string MainWindowCaption() {
  return ReleaseTitle() + "【版本：" + std::string(BuildVersion) + "/" + std::string(TargetPlatform) + "】";
}

std::string TrayHint() {
  return ApplicationTitle() + "/" + std::string(TargetPlatform) + "版";
}
