/*
 * Turns the start of a program at login on and off for the current user by writing, removing or
 * reading a desktop entry. Enabling checks its arguments, prepares the folder, builds the text and
 * renames a finished temporary file into place, so a reader sees the old entry or the whole new
 * one. Enabling, disabling and reading share no state: they check the name before building a path
 * from it and work out the folder afresh from the environment.
 */
#include "platform/autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "home_dir.h"
#include "platform/fail_with.h"
#include "platform/file_ops.h"
#include "platform/paths.h"
#include "unique_fd.h"

namespace platform {

namespace {

constexpr size_t MaxEntrySize = 64 * 1024;

// A relative XDG_CONFIG_HOME is ignored as if unset. The result is empty when there is no home
// folder either, which callers must test.
std::string autostartDir() {
  const std::string config = environmentVariable("XDG_CONFIG_HOME");
  if (!config.empty() && config.front() == '/') return config + "/autostart";
  const std::string home = homeDir();
  return home.empty() ? std::string() : home + "/.config/autostart";
}

// One argument of an Exec line: quoted when it holds a character the
// desktop-entry rules reserve, with '"', '`', '$' and '\' escaped inside
// the quotes; '%' doubled, since a single one starts a field code.
std::string execArgument(const std::string& arg) {
  static constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  const bool quote = arg.find_first_of(reserved) != std::string::npos;
  std::string out;
  if (quote) out += '"';
  for (const char c : arg) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
    // '%' is not in the reserved set, so it is doubled with or without quotes: /opt/50% becomes
    // /opt/50%%.
    if (c == '%') out += '%';
  }
  if (quote) out += '"';
  return out;
}

// A string value of a desktop entry: backslashes escaped.
std::string entryValue(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// A line break in a value would start a new key line. The cast matters where char is signed: UTF-8
// bytes from 0x80 up would be negative and so pass for control characters.
bool hasControlCharacter(const std::string& text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  return false;
}

// Makes the folder and its missing parents (mode 0700), then checks that
// the folder is this user's and that no one else may write to it.
bool prepareDir(const std::string& dir, std::string* error) {
  // Starting at 1 skips the root slash: /home/u/.config makes /home, /home/u and, at i == size,
  // the whole path.
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i < dir.size() && dir[i] != '/') continue;
    const std::string part = dir.substr(0, i);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      return failWith(error, "cannot make folder \"" + part + "\": " + systemErrorText(errno));
  }
  // EEXIST also comes from a plain file of that name, so the result is looked at here; stat judges
  // a linked folder by its target.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0)
    return failWith(error, "cannot look at folder \"" + dir + "\": " + systemErrorText(errno));
  if (!S_ISDIR(st.st_mode)) return failWith(error, "\"" + dir + "\" is not a folder");
  if (st.st_uid != ::geteuid()) return failWith(error, "folder \"" + dir + "\" belongs to another user");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return failWith(error, "folder \"" + dir + "\" may be written by other users");
  return true;
}

bool writeAll(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// Without a folder this would name a file in the root, so the functions below test autostartDir()
// first.
std::string autostartLocation(const std::string& name) {
  return autostartDir() + "/" + name + ".desktop";
}

bool enableAutostart(const std::string& name, const std::string& title, const std::string& program,
                     std::string* error) {
  if (!isValidAutostartName(name)) return failWith(error, "invalid autostart entry name \"" + name + "\"");
  if (program.empty() || program.front() != '/')
    return failWith(error, "the program to start must be an absolute path: \"" + program + "\"");
  if (hasControlCharacter(program) || hasControlCharacter(title))
    return failWith(error,
                    "a desktop entry cannot hold a line break or control character: \"" + program + "\"");
  const std::string dir = autostartDir();
  if (dir.empty()) return failWith(error, "no home folder to put the autostart entry in");
  if (!prepareDir(dir, error)) return false;

  // The escapings stack, argument first and value second: /opt/a$b becomes "/opt/a\$b" and is
  // written as "/opt/a\\$b".
  const std::string text = "[Desktop Entry]\nType=Application\nName=" + entryValue(title) +
                           "\nExec=" + entryValue(execArgument(program)) + "\nTerminal=false\n";
  const std::string target = autostartLocation(name);
  // Kept in the target's folder because rename cannot cross file systems. mkstemp replaces the X's
  // in place, so rename and unlink below see the real name.
  std::string temporary = dir + "/." + name + ".desktop.XXXXXX";
  const UniqueFd fd(::mkstemp(temporary.data()));
  if (fd.get() < 0)
    return failWith(error, "cannot create a file in \"" + dir + "\": " + systemErrorText(errno));
  // mkstemp gives mode 0600, widened here. Syncing before the rename keeps a crash from leaving
  // the entry's name on unwritten text.
  const bool written = ::fchmod(fd.get(), 0644) == 0 && writeAll(fd.get(), text) && ::fsync(fd.get()) == 0;
  const int writeErrno = errno;
  if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
    // Picked before unlink, which may change errno.
    const int code = written ? errno : writeErrno;
    ::unlink(temporary.c_str());
    return failWith(error, "cannot write \"" + target + "\": " + systemErrorText(code));
  }
  return true;
}

bool disableAutostart(const std::string& name, std::string* error) {
  if (!isValidAutostartName(name)) return failWith(error, "invalid autostart entry name \"" + name + "\"");
  if (autostartDir().empty()) return true;  // no home folder, so no entry
  const std::string target = autostartLocation(name);
  if (::unlink(target.c_str()) == 0 || errno == ENOENT) return true;
  return failWith(error, "cannot remove \"" + target + "\": " + systemErrorText(errno));
}

// A missing entry is a success with enabled false. On failure enabled is false and command empty.
bool readAutostart(const std::string& name, bool& enabled, std::string& command, std::string* error) {
  enabled = false;
  command.clear();
  if (!isValidAutostartName(name)) return failWith(error, "invalid autostart entry name \"" + name + "\"");
  if (autostartDir().empty()) return true;
  const std::string target = autostartLocation(name);
  // A link as the last path component makes the open fail, and O_NONBLOCK keeps a FIFO from
  // hanging it before the file type is checked.
  const UniqueFd fd(::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT) return true;
    return failWith(error, "cannot open \"" + target + "\": " + systemErrorText(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return failWith(error, "cannot look at \"" + target + "\": " + systemErrorText(errno));
  if (!S_ISREG(st.st_mode)) return failWith(error, "\"" + target + "\" is not a regular file");
  if (st.st_size > static_cast<off_t>(MaxEntrySize))
    return failWith(error, "\"" + target + "\" is too large");
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failWith(error, "cannot read \"" + target + "\": " + systemErrorText(errno));
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  text.resize(done);
  // The file's presence alone decides this; without an Exec line command stays empty.
  enabled = true;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // Matches at a line start, so TryExec= is passed over. For "Exec=/opt/app" end is 13 and 8
    // characters are taken, with quoting and escapes left in.
    if (text.compare(start, 5, "Exec=") == 0) {
      command = text.substr(start + 5, end - start - 5);
      break;
    }
    start = end + 1;
  }
  return true;
}

}  // namespace platform
