#pragma once

#include <string>

#include "self_upgrade/version_description.h"

// The description of the running build written beside the executable at
// every start: app_title, version_str, version_num and os_arch, each line
// "key=value" ending in CR LF.
std::string VersionFileText();

// Writes the file for executablePath, replacing an existing one. Never
// fails towards the caller: a folder that cannot be written is skipped.
void WriteVersionFile(const std::string& executablePath);
