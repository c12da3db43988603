/*
 * Describes the running build as key=value lines and writes them atomically, so that a reader does
 * not meet a half-written file.
 */
#include "window_logic/version_file.h"

#include "app_def/app_def.h"
#include "dm_localdb/table_file.h"

std::string VersionFileText() {
  std::string text;
  const auto line = [&text](std::string_view key, std::string_view value) {
    text.append(key).append("=").append(value).append("\r\n");
  };
  line("app_title", ReleaseTitle());
  line("version_str", BuildVersion);
  line("version_num", std::to_string(BuildVersionNum()));
  line("os_arch", TargetPlatform);
  return text;
}

void WriteVersionFile(const std::string& executablePath) {
  if (executablePath.empty()) return;
  try {
    // Path and text are built inside the try as well, so an exception from either is also
    // swallowed.
    WriteFileAtomically(VersionFilePath(executablePath), VersionFileText());
  } catch (...) {
    // A read-only program folder is normal; the file is only informative.
  }
}
