#include "platform/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fail_with.h"
#include "platform/file_ops.h"
#include "platform/paths.h"
#include "platform/posix/owner_rules.h"

namespace platform {

namespace {

// Makes sure dir is a directory of this user that nobody else can enter.
bool ensurePrivateDir(const std::string& dir, std::string* error) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return failWith(error, "cannot create " + dir + ": " + systemErrorText(errno));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0)
    return failWith(error, "cannot inspect " + dir + ": " + systemErrorText(errno));
  if (const std::string why = posix::untrustedBecause(st, posix::Trust::PrivateFolder); !why.empty())
    return failWith(error, dir + " " + why + "; refusing to use it");
  return true;
}

// A directory of this user that no other user can put files into: the
// directory itself, not a symbolic link, owned by us, not writable by group
// or others.
bool isClosedToOthers(std::string dir, std::string* why) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();  // lstat must not follow a link
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return failWith(why, dir + ": " + systemErrorText(errno));
  if (const std::string refusal = posix::untrustedBecause(st, posix::Trust::ClosedFolder); !refusal.empty())
    return failWith(why, dir + " " + refusal);
  return true;
}

}  // namespace

std::string userTempDir(std::string* error, std::string* notice) {
  for (const char* name : {"TEMP", "TMP"}) {
    const std::string value = environmentVariable(name);
    if (value.empty()) continue;
    std::string why;
    if (isClosedToOthers(value, &why)) return withTrailingDelimiter(value);
    const std::string fallback = userRuntimeDir(error);
    if (notice && !fallback.empty())
      *notice = std::string(name) + " is not used: " + why + "; using " + fallback;
    return fallback;
  }
  return userRuntimeDir(error);
}

std::string userRuntimeDir(std::string* error) {
  const std::string runtime = environmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.empty() && runtime.front() == '/' && isClosedToOthers(runtime, nullptr))
    return withTrailingDelimiter(runtime);
  return privateTempDir("/tmp", error);
}

std::string privateTempDir(const std::string& parent, std::string* error) {
  const std::string dir = withTrailingDelimiter(parent) + "maintd-" + std::to_string(::getuid());
  if (!ensurePrivateDir(dir, error)) return {};
  return withTrailingDelimiter(dir);
}

}  // namespace platform
