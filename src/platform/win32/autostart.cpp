/*
 * Manages a program's entry under the current user's Run registry key, which Windows starts at
 * logon. Each of the enable, disable and read functions checks the entry name before it touches
 * the registry, and reports failure as false with a text. Enabling stores the quoted program path
 * as the value; reading returns the stored command as it stands. An entry that does not exist is a
 * normal state, not an error.
 */
#include "platform/autostart.h"

#include <windows.h>

#include "platform/fail_with.h"
#include "platform/file_ops.h"
#include "wide_text.h"

namespace platform {

namespace {

using win32::toUtf8;
using win32::toWide;

constexpr const wchar_t* RunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

bool failCode(std::string* error, const std::string& what, LONG code) {
  return failWith(error, what + ": " + systemErrorText(static_cast<int>(code)));
}

// Closes a registry key.
class RegKey {
 public:
  RegKey() = default;
  ~RegKey() {
    if (key_ != nullptr) ::RegCloseKey(key_);
  }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  // RegCloseKey runs only for the last handle stored, so pass this to one successful open per
  // object.
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

std::string autostartLocation(const std::string& name) {
  return "HKEY_CURRENT_USER\\" + toUtf8(RunKey) + "\\" + name;
}

bool enableAutostart(const std::string& name, const std::string&, const std::string& program,
                     std::string* error) {
  if (!isValidAutostartName(name)) return failWith(error, "invalid autostart entry name \"" + name + "\"");
  // "C:\a.exe" and "\\server\share\a.exe" pass; "C:a.exe" does not, since it depends on the
  // drive's current directory. The size test comes first so that indexes 0 to 2 exist.
  const bool absolute =
      program.size() > 2 && ((program[1] == ':' && (program[2] == '\\' || program[2] == '/')) ||
                             (program[0] == '\\' && program[1] == '\\'));
  if (!absolute) return failWith(error, "the program to start must be an absolute path: \"" + program + "\"");
  // The path is stored between double quotes, and one inside it would end the quoted part early.
  if (program.find('"') != std::string::npos)
    return failWith(error, "a program path cannot hold a double quote: \"" + program + "\"");
  RegKey key;
  const LONG opened =
      ::RegCreateKeyExW(HKEY_CURRENT_USER, RunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.out(), nullptr);
  if (opened != ERROR_SUCCESS) return failCode(error, "cannot open " + autostartLocation(name), opened);
  // Quoted always: an unquoted path with spaces could start another program.
  const std::wstring value = toWide("\"" + program + "\"");
  // The size is in bytes and includes the terminating null: "C:\a.exe" with its quotes has 10
  // characters, so 22 bytes are written.
  const LONG set = ::RegSetValueExW(key.get(), toWide(name).c_str(), 0, REG_SZ,
                                    reinterpret_cast<const BYTE*>(value.c_str()),
                                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  if (set != ERROR_SUCCESS) return failCode(error, "cannot write " + autostartLocation(name), set);
  return true;
}

bool disableAutostart(const std::string& name, std::string* error) {
  if (!isValidAutostartName(name)) return failWith(error, "invalid autostart entry name \"" + name + "\"");
  RegKey key;
  const LONG opened = ::RegOpenKeyExW(HKEY_CURRENT_USER, RunKey, 0, KEY_SET_VALUE, key.out());
  if (opened == ERROR_FILE_NOT_FOUND) return true;
  if (opened != ERROR_SUCCESS) return failCode(error, "cannot open " + autostartLocation(name), opened);
  const LONG deleted = ::RegDeleteValueW(key.get(), toWide(name).c_str());
  // A value that is already gone is the wanted result, so disabling twice succeeds.
  if (deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND) return true;
  return failCode(error, "cannot remove " + autostartLocation(name), deleted);
}

bool readAutostart(const std::string& name, bool& enabled, std::string& command, std::string* error) {
  enabled = false;
  command.clear();
  if (!isValidAutostartName(name)) return failWith(error, "invalid autostart entry name \"" + name + "\"");
  const std::wstring wideName = toWide(name);
  DWORD bytes = 0;
  // Without a buffer this only asks for the size. RRF_NOEXPAND leaves variables such as %TEMP%
  // unexpanded, so the caller sees the stored text.
  LONG got = ::RegGetValueW(HKEY_CURRENT_USER, RunKey, wideName.c_str(),
                            RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, nullptr, &bytes);
  if (got == ERROR_FILE_NOT_FOUND) return true;
  if (got != ERROR_SUCCESS) return failCode(error, "cannot read " + autostartLocation(name), got);
  // If 22 bytes are reported, this makes room for 12 characters and offers 24 bytes. Should the
  // value grow beyond that before the second call, that call fails and the error is reported.
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  got = ::RegGetValueW(HKEY_CURRENT_USER, RunKey, wideName.c_str(),
                       RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, value.data(), &bytes);
  // The entry may have been removed between the two calls; enabled is still false then.
  if (got == ERROR_FILE_NOT_FOUND) return true;
  if (got != ERROR_SUCCESS) return failCode(error, "cannot read " + autostartLocation(name), got);
  // Drops the terminator and the spare room, here from 12 characters to 10, so that no nulls reach
  // the command.
  value.resize(wcsnlen(value.c_str(), value.size()));
  enabled = true;
  command = toUtf8(value);
  return true;
}

}  // namespace platform
