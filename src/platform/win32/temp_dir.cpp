#include "platform/temp_dir.h"

#include <windows.h>

#include "platform/file_ops.h"
#include "platform/paths.h"
#include "wide_text.h"

namespace platform {

namespace {

std::string refuse(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return {};
}

// The system's per-user temporary folder (GetTempPathW).
std::string systemTempPath(std::string* error) {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH)
    return refuse(error, "no temporary folder: " + systemErrorText(static_cast<int>(::GetLastError())));
  return withTrailingDelimiter(win32::toUtf8(std::wstring_view(buffer, n)));
}

std::string userName() {
  wchar_t buffer[257];
  DWORD size = 257;
  if (!::GetUserNameW(buffer, &size) || size == 0) return "user";
  return win32::toUtf8(std::wstring_view(buffer, size - 1));
}

}  // namespace

// A user's TEMP on Windows lies in his own profile; it is taken as it is.
std::string userTempDir(std::string* error, std::string* /*notice*/) {
  for (const char* name : {"TEMP", "TMP"}) {
    const std::string value = environmentVariable(name);
    if (!value.empty()) return withTrailingDelimiter(value);
  }
  return systemTempPath(error);
}

// Windows gives every user a temporary folder of their own, which serves as
// the runtime directory as well.
std::string userRuntimeDir(std::string* error) {
  return systemTempPath(error);
}

std::string privateTempDir(const std::string& parent, std::string* error) {
  const std::string dir = withTrailingDelimiter(parent) + "maintd-" + userName();
  const std::wstring wide = win32::toWide(dir);
  if (!::CreateDirectoryW(wide.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    return refuse(error, "cannot create " + dir + ": " + systemErrorText(static_cast<int>(::GetLastError())));
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return refuse(error, dir + " is not a directory; refusing to use it");
  return withTrailingDelimiter(dir);
}

}  // namespace platform
