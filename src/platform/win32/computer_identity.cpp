/*
 * Asks Windows for the computer's name and the current user's account name, each returned as
 * UTF-8, or empty on failure.
 */
#include "platform/computer_identity.h"

#include <windows.h>

#include "wide_text.h"

namespace platform {

std::string computerName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!::GetComputerNameW(name, &size)) return {};
  // Here size leaves out the terminating null, unlike in osUserName().
  return win32::toUtf8(std::wstring_view(name, size));
}

std::string osUserName() {
  wchar_t name[257] = {};  // UNLEN + 1
  DWORD size = 257;
  if (!::GetUserNameW(name, &size) || size == 0) return {};
  return win32::toUtf8(std::wstring_view(name, size - 1));  // size counts the terminating null
}

}  // namespace platform
