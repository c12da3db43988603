#pragma once

#include <string>

// The ".version" file that the daemon writes beside its executable at every
// start, as swap_launcher reads it to learn that a new build came up.

// The executable's path with its extension replaced by ".version" (added
// when the name has none).
std::string VersionFilePath(const std::string& executablePath);

// The value of the line "version_str=..." of a .version file's text, "" when
// there is none.
std::string VersionStrOf(const std::string& versionFileText);

// The environment variable through which the daemon tells swap_launcher the
// version it upgrades to (the tool's two arguments are fixed, and a tool
// from an earlier release ignores the variable).
inline constexpr const char* UpgradeVersionVariable = "MAINTD_UPGRADE_VERSION";
