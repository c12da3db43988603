#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "home_dir.h"

namespace platform {

char pathDelimiter() {
  return '/';
}

bool isPathDelimiter(char c) {
  return c == '/';
}

bool isAbsolutePath(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

const char* mysqlClientLibraryFileName() {
  return "libmysqlclient.so";
}

std::string environmentVariable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string homeDir() {
  std::string home = environmentVariable("HOME");
  if (home.empty() || home.front() != '/') {
    const passwd* pw = getpwuid(getuid());
    if (pw == nullptr || pw->pw_dir == nullptr || pw->pw_dir[0] != '/') return {};
    home = pw->pw_dir;
  }
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home;
}

std::string localAppDataDir() {
  const std::string xdg = environmentVariable("XDG_DATA_HOME");
  if (!xdg.empty() && xdg.front() == '/') return xdg;
  const std::string home = homeDir();
  return home.empty() ? std::string() : home + "/.local/share";
}

namespace {

std::string readExeLink() {
  std::vector<char> buf(4096);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

// The link names the running file; once that file was deleted or replaced
// (an upgrade renamed a new build over it) the kernel appends " (deleted)".
// The path the program was started from is still the one it must use for
// its guard and its .version, so the suffix goes unless a file of that very
// name is the running one.
std::string resolveExecutablePath() {
  std::string path = readExeLink();
  static constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() <= kDeleted.size() ||
      path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) != 0)
    return path;
  struct stat running {};
  struct stat named {};
  if (::stat("/proc/self/exe", &running) == 0 && ::stat(path.c_str(), &named) == 0 &&
      running.st_dev == named.st_dev && running.st_ino == named.st_ino)
    return path;
  path.resize(path.size() - kDeleted.size());
  return path;
}

}  // namespace

std::string executablePath() {
  static const std::string path = resolveExecutablePath();
  return path;
}

}  // namespace platform
