#pragma once

#include <string>

namespace platform {

// "/" on POSIX, "\\" on Windows.
char pathDelimiter();
bool isPathDelimiter(char c);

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
