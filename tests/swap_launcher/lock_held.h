#pragma once

#include <string>

#include "platform/exclusive_file.h"

// True while another holder has lockFile: a daemon (or its stand-in) runs.
inline bool lockHeld(const std::string& lockFile) {
  platform::ExclusiveFile lock;
  return !lock.open(lockFile, platform::ExclusiveFile::Mode::ReadExisting) && lock.wasBusy();
}
