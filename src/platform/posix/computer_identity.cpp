/*
 * Looks up the computer's short name and the effective user's login name, each empty on failure.
 */
#include "platform/computer_identity.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <vector>

namespace platform {

std::string computerName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  std::string text(name);
  // "pc7.lan" gives "pc7"; without a dot, find returns npos and the whole name stays.
  return text.substr(0, text.find('.'));
}

std::string osUserName() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return {};
  // pw_name points into buffer, so it must be copied before returning.
  return found->pw_name;
}

}  // namespace platform
