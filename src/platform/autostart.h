#pragma once

#include <string>

namespace platform {

// The per-user entry that starts a program when the user logs on.
//
// POSIX: the desktop entry "<name>.desktop" in the XDG autostart folder,
// $XDG_CONFIG_HOME/autostart ($XDG_CONFIG_HOME only when it is an absolute
// path, else ~/.config). Its Exec line names the program, quoted by the
// desktop-entry rules when the path needs it. The folder is made with mode
// 0700 when missing and refused when another user owns it or others may
// write to it; the file is written whole and renamed into place, and read
// without following a link.
//
// Windows: the value <name> under HKEY_CURRENT_USER
// Software\Microsoft\Windows\CurrentVersion\Run, holding the program's path
// in double quotes.
//
// name is a plain file name (letters, digits, '-', '_', '.'); title is what
// a desktop shows for the entry; program is an absolute path. Each call
// returns false with the reason in error when it fails.

// The names an entry may have; the calls refuse others.
inline bool isValidAutostartName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// Where the entry lives, for messages.
std::string autostartLocation(const std::string& name);

// Writes the entry, replacing one of the same name.
bool enableAutostart(const std::string& name, const std::string& title, const std::string& program,
                     std::string* error = nullptr);

// Removes the entry; an entry that does not exist is no error.
bool disableAutostart(const std::string& name, std::string* error = nullptr);

// Whether the entry exists and, when it does, the command it starts (the
// Exec value or the registry value as stored).
bool readAutostart(const std::string& name, bool& enabled, std::string& command,
                   std::string* error = nullptr);

}  // namespace platform
