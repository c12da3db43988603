#include "platform/exclusive_hold.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace platform {

HoldState exclusiveHoldOf(const std::string& path, std::string* error) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return HoldState::Free;
    if (error) *error = "cannot look at \"" + path + "\": " + std::strerror(errno);
    return HoldState::Unknown;
  }
  // The kernel lists every lock as "N: FLOCK ADVISORY WRITE PID MAJ:MIN:INODE
  // START END", device numbers in hex; "N: -> ..." lines are waiters.
  std::ifstream locks("/proc/locks");
  if (!locks) {
    if (error) *error = std::string("cannot read /proc/locks: ") + std::strerror(errno);
    return HoldState::Unknown;
  }
  char file[64];
  std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, where;
    fields >> number >> kind >> mode >> access >> pid >> where;
    if (kind == "FLOCK" && where == file) return HoldState::Held;
  }
  return HoldState::Free;
}

}  // namespace platform
