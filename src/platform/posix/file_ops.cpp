/*
 * Wraps the system's file and folder calls for callers that want a plain result and an error text.
 * Failures come back as return values, with errno turned into text by systemErrorText where the
 * function takes an error. Most lookups follow symbolic links; isOwnRegularFile does not.
 */
#include "platform/file_ops.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/posix/owner_rules.h"

namespace platform {

std::string systemErrorText(int code) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  return text ? std::string(text) : std::string("error ") + std::to_string(code);
}

// Whatever is not a folder counts, devices included; a dangling link does not.
bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string createPrivateDirectory(const std::string& parent, const std::string& prefix, std::string* error) {
  std::string pattern = parent;
  if (!pattern.empty() && pattern.back() != '/') pattern += '/';
  pattern += prefix + "XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable, zero-terminated buffer:
  // "/tmp" and "job" give "/tmp/jobXXXXXX".
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkdtemp creates the directory with mode 0700, failing on any existing name.
  if (::mkdtemp(name.data()) == nullptr) {
    if (error) *error = systemErrorText(errno);
    return "";
  }
  return name.data();
}

bool isOwnRegularFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && posix::untrustedBecause(st, posix::Trust::OwnFile).empty();
}

// A folder that cannot be opened gives an empty list, the same as one without matches.
std::vector<std::string> fileNamesStartingWith(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> names;
  DIR* stream = ::opendir(dir.empty() ? "." : dir.c_str());
  if (stream == nullptr) return names;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name(entry->d_name);
    if (name.substr(0, prefix.size()) == prefix && name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(stream);
  return names;
}

bool directoryExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Separates "not there", a success with isDirectory false, from "cannot tell", such as a denied
// search, where isDirectory is left untouched.
bool probeDirectory(const std::string& path, bool& isDirectory, std::string* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    isDirectory = S_ISDIR(st.st_mode);
    return true;
  }
  if (errno == ENOENT || errno == ENOTDIR) {
    isDirectory = false;
    return true;
  }
  if (error) *error = systemErrorText(errno);
  return false;
}

bool createDirectories(const std::string& path) {
  if (path.empty()) return false;
  std::string partial;
  partial.reserve(path.size());
  for (size_t i = 0; i <= path.size(); ++i) {
    // Each slash after the first character ends a parent: "a/b" makes "a", then "a/b". The umask
    // narrows the mode.
    if (i == path.size() || (path[i] == '/' && i > 0)) {
      if (!partial.empty() && ::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    if (i < path.size()) partial += path[i];
  }
  // EEXIST was accepted for plain files too, so this decides whether a folder is really there.
  return directoryExists(path);
}

bool deleteFile(const std::string& path, std::string* error) {
  if (::unlink(path.c_str()) == 0) return true;
  if (error) *error = systemErrorText(errno);
  return false;
}

// rename swaps the name in one step, but fails when the two paths are on different file systems.
bool replaceFile(const std::string& from, const std::string& to, std::string* error) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  if (error) *error = systemErrorText(errno);
  return false;
}

bool replaceFile(const std::string& from, const std::string& to, FileOpError& error) {
  error.heldByOther = false;
  return replaceFile(from, to, &error.text);
}

// Unlike replaceFile, this writes into an existing target, so a failure can leave it partly
// written.
bool copyFile(const std::string& from, const std::string& to, FileOpError& error) {
  error.heldByOther = false;
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  if (!ec) return true;
  error.text = ec.message();
  return false;
}

}  // namespace platform
