#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// "/" on POSIX, "\\" on Windows.
char pathDelimiter();
bool isPathDelimiter(char c);

// True for a path that names one place whatever the current directory and
// drive: "/..." on POSIX; C:\... (a drive and its root) or a network path
// \\server\share... on Windows, where \bin and C:bin are relative
// (to the current drive, to that drive's current directory). Only such paths
// are ever run.
bool isAbsolutePath(std::string_view path);

// The one rule for joining paths: first, then a delimiter unless first
// already ends with one, then part without its leading delimiters.
inline std::string joinPath(std::string first, std::string_view part) {
  while (!part.empty() && isPathDelimiter(part.front())) part.remove_prefix(1);
  if (first.empty() || !isPathDelimiter(first.back())) first += pathDelimiter();
  first += part;
  return first;
}

// dir ending in exactly the delimiter it had, or in one added.
inline std::string withTrailingDelimiter(std::string dir) {
  return joinPath(std::move(dir), {});
}

// The part of path after its last delimiter.
inline std::string fileNameOf(const std::string& path) {
  size_t start = 0;
  for (size_t i = 0; i < path.size(); ++i)
    if (isPathDelimiter(path[i])) start = i + 1;
  return path.substr(start);
}

// A UTF-8 path for the standard library's file functions.
inline std::filesystem::path utf8Path(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// The user's local application-data folder without a trailing delimiter, or
// "" when the platform cannot tell. POSIX: $XDG_DATA_HOME when it is an
// absolute path, else ~/.local/share.
std::string localAppDataDir();

// Full path the running executable was started from, resolved once at the
// first call and the same for the whole run: entries call it before anything
// else, so a file replaced later (an upgrade) changes nothing. On Linux a
// file already replaced at that call still gives its path, never the
// kernel's "NAME (deleted)".
std::string executablePath();

// File name of the MySQL client library: "libmysql64.dll" on Windows,
// "libmysqlclient.so" on Linux.
const char* mysqlClientLibraryFileName();

// Value of an environment variable, "" when unset.
std::string environmentVariable(const char* name);

}  // namespace platform
