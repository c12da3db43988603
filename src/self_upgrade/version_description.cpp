/*
 * Maps a program's path to the path of its version file and picks the version out of such a file's
 * text; neither function opens the file.
 */
#include "self_upgrade/version_description.h"

#include "app_cfg/app_cfg.h"
#include "platform/paths.h"

std::string VersionFilePath(const std::string& executablePath) {
  const size_t nameStart = executablePath.size() - platform::fileNameOf(executablePath).size();
  const size_t dot = executablePath.rfind('.');
  // A dot counts only inside the file name and not as its first character: "/opt/v1.2/tool"
  // becomes "/opt/v1.2/tool.version", and ".tool" becomes ".tool.version".
  const size_t end = dot != std::string::npos && dot > nameStart ? dot : executablePath.size();
  return executablePath.substr(0, end) + ".version";
}

std::string VersionStrOf(const std::string& versionFileText) {
  static const std::string key = "version_str=";
  for (const std::string& line : TAppConfig::SplitLines(versionFileText))
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  return {};
}
