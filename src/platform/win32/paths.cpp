/*
 * Holds the Windows rules for path syntax and looks up the places a program needs: environment
 * variables, the local application data folder and its own executable. Lookups return narrow
 * strings, and "" when they fail.
 */
#include "platform/paths.h"

#include <windows.h>
// windows.h first
#include <knownfolders.h>
#include <shlobj.h>

#include "wide_text.h"

namespace platform {

char pathDelimiter() {
  return '\\';
}

bool isPathDelimiter(char c) {
  return c == '\\' || c == '/';
}

// Accepts "C:\x" and "\\server"; refuses "C:x" and "\x", which depend on the current directory or
// drive.
bool isAbsolutePath(std::string_view path) {
  if (path.size() >= 3 && path[1] == ':' && isPathDelimiter(path[2])) {
    const char drive = path[0];
    return (drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z');
  }
  return path.size() >= 3 && isPathDelimiter(path[0]) && isPathDelimiter(path[1]) &&
         !isPathDelimiter(path[2]);
}

const char* mysqlClientLibraryFileName() {
  return "libmysql64.dll";
}

std::string environmentVariable(const char* name) {
  const std::wstring wideName = win32::toWide(name);
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    // A value of 64 characters needs 65 with its terminator, so the first call returns 65 and the
    // second 64. It loops because the value may grow between calls.
    const DWORD n =
        ::GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return {};  // unset, or set to ""
    if (n < value.size()) return win32::toUtf8(std::wstring_view(value.data(), n));
    value.resize(n);  // n counts the terminator when the buffer was too small
  }
}

// Trailing delimiters are dropped, but a root such as "C:\" keeps its own.
std::string localAppDataDir() {
  wchar_t* folder = nullptr;
  std::string result;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &folder)))
    result = win32::toUtf8(folder);
  ::CoTaskMemFree(folder);
  while (result.size() > 3 && isPathDelimiter(result.back())) result.pop_back();
  return result;
}

namespace {

std::string moduleFileName() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    // A full buffer means the name was cut off; the needed size is not reported, hence the
    // doubling.
    if (n < buffer.size()) return win32::toUtf8(std::wstring_view(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

// Looked up once, on the first call; an empty result is kept too.
std::string executablePath() {
  static const std::string path = moduleFileName();
  return path;
}

}  // namespace platform
