/*
 * Tells whether another open handle denies reading of a file by opening the file briefly and
 * looking at the error; the answer may be out of date once it returns.
 */
#include "platform/exclusive_hold.h"

#include <windows.h>

#include "wide_text.h"

namespace platform {

HoldState exclusiveHoldOf(const std::string& path, std::string* error) {
  // Sharing everything avoids clashes with ordinary readers and writers; only a handle that
  // withholds read sharing makes this open fail with ERROR_SHARING_VIOLATION.
  const HANDLE h = ::CreateFileW(win32::toWide(path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    ::CloseHandle(h);
    return HoldState::Free;
  }
  const DWORD code = ::GetLastError();
  if (code == ERROR_SHARING_VIOLATION) return HoldState::Held;
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return HoldState::Free;
  if (error) *error = "cannot open \"" + path + "\" (error " + std::to_string(code) + ")";
  return HoldState::Unknown;
}

}  // namespace platform
