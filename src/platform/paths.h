#pragma once

#include <filesystem>
#include <string>

namespace platform {

// "/" on POSIX, "\\" on Windows.
char pathDelimiter();
bool isPathDelimiter(char c);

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

// Full path of the running executable.
std::string executablePath();

// File name of the MySQL client library: "libmysql64.dll" on Windows,
// "libmysqlclient.so" on Linux.
const char* mysqlClientLibraryFileName();

// Value of an environment variable, "" when unset.
std::string environmentVariable(const char* name);

}  // namespace platform
