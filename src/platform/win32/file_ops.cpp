/*
 * Wraps the Win32 calls that test, list, create, move, copy and delete files behind narrow-string
 * paths, which are widened for each call. Failures that are reported take their code from
 * GetLastError and their wording from systemErrorText; the simple tests fold every failure into
 * false. No state is kept between calls, so an answer about a path holds only for the moment it
 * was taken.
 */
#include "platform/file_ops.h"

#include <windows.h>
// sddl.h needs the types of windows.h.
#include <sddl.h>

#include <memory>

#include "access_rules.h"
#include "wide_text.h"

namespace platform {

using win32::privateAccessSddl;
using win32::toWide;

// Windows allocates the buffer itself, so the address of the pointer is passed under a cast and
// the result goes back through LocalFree. Inserts are ignored because no arguments are supplied
// for them. A code without a message yields its number, for example "error 12345".
std::string systemErrorText(int code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = length > 0 ? win32::toUtf8(std::wstring_view(buffer, length)) : std::string();
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "error " + std::to_string(code) : text;
}

// False also covers attributes that could not be read, such as when access is denied. A link is
// judged by its own attributes, not by its target.
bool fileExists(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(toWide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Returns the path of the new directory, or "" with the reason in error.
std::string createPrivateDirectory(const std::string& parent, const std::string& prefix, std::string* error) {
  std::string base = parent;
  // An empty parent stays empty, which makes the new path relative to the current directory.
  if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
  // An access list of its own, for the user, SYSTEM and Administrators
  // alone, whatever the parent grants. A name that exists is never taken over.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const std::wstring sddl = privateAccessSddl();
  if (sddl.empty() || !::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                              &descriptor, nullptr)) {
    if (error)
      *error = "cannot make a private access list: " + systemErrorText(static_cast<int>(::GetLastError()));
    return "";
  }
  // Frees the descriptor on every return below. The attributes only point to it, so it has to
  // outlive the loop.
  const std::unique_ptr<void, decltype(&::LocalFree)> ownedDescriptor(descriptor, &::LocalFree);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  // With prefix "job-", process 120 and tick count 5000 the first name is "job-120-5000-0"; if it
  // is taken, the next ends in "-1". Only a taken name is worth another attempt; other errors end
  // the loop at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = base + prefix + std::to_string(::GetCurrentProcessId()) + "-" +
                             std::to_string(::GetTickCount64()) + "-" + std::to_string(attempt);
    if (::CreateDirectoryW(toWide(path).c_str(), &attributes)) return path;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) {
      if (error) *error = systemErrorText(static_cast<int>(::GetLastError()));
      return "";
    }
  }
  if (error) *error = systemErrorText(ERROR_ALREADY_EXISTS);
  return "";
}

// True for a path that is neither a directory nor a reparse point. The attributes read are those
// of a link itself, so a link is refused even when it leads to a regular file.
bool isOwnRegularFile(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(toWide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// Gives bare names without dir, in the order the system lists them, and directories are included.
// A failed search looks the same as one without matches: an empty list.
std::vector<std::string> fileNamesStartingWith(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> names;
  std::wstring pattern = toWide(dir);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += toWide(prefix) + L"*";
  WIN32_FIND_DATAW found{};
  // Basic information only (no short names), fetched in large batches.
  HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name = win32::toUtf8(found.cFileName);
    // The pattern also matches short names and ignores case; the prefix does not.
    if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(std::move(name));
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return names;
}

bool directoryExists(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(toWide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Separates "not a directory" from "cannot tell": true means isDirectory holds an answer, while
// false leaves it untouched and fills error.
bool probeDirectory(const std::string& path, bool& isDirectory, std::string* error) {
  const DWORD attributes = ::GetFileAttributesW(toWide(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return true;
  }
  const DWORD code = ::GetLastError();
  // These codes mean nothing can be found under that path, which is an answer. Others, such as
  // access denied, leave the question open.
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME ||
      code == ERROR_BAD_NETPATH) {
    isDirectory = false;
    return true;
  }
  if (error) *error = systemErrorText(static_cast<int>(code));
  return false;
}

// For "C:\a\b" this tries "C:", "C:\a" and "C:\a\b" in turn. Single results are ignored, since a
// level may already exist; the closing check alone decides.
bool createDirectories(const std::string& path) {
  if (path.empty()) return false;
  // Every prefix that ends before a delimiter, then the whole path; a drive
  // ("C:") or a server share fails harmlessly and is skipped.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '\\' && path[i] != '/') continue;
    ::CreateDirectoryW(toWide(path.substr(0, i)).c_str(), nullptr);
  }
  return directoryExists(path);
}

// A file that is already missing counts as a failure.
bool deleteFile(const std::string& path, std::string* error) {
  if (::DeleteFileW(toWide(path).c_str())) return true;
  if (error) *error = systemErrorText(static_cast<int>(::GetLastError()));
  return false;
}

// Overwrites an existing target. Copying is not allowed as a fallback, so a move to another volume
// fails.
bool replaceFile(const std::string& from, const std::string& to, std::string* error) {
  if (::MoveFileExW(toWide(from).c_str(), toWide(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  if (error) *error = systemErrorText(static_cast<int>(::GetLastError()));
  return false;
}

namespace {

// Call it directly after the failed Win32 call, before another one changes the last error. It
// returns false so that callers can return its result.
bool failedWith(FileOpError& error) {
  // Kept in a variable because systemErrorText makes system calls of its own before the code is
  // compared below.
  const DWORD code = ::GetLastError();
  error.text = systemErrorText(static_cast<int>(code));
  error.heldByOther = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
  return false;
}

}  // namespace

// Same move as the overload above, but the caller also learns whether the file was in use.
bool replaceFile(const std::string& from, const std::string& to, FileOpError& error) {
  if (::MoveFileExW(toWide(from).c_str(), toWide(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  return failedWith(error);
}

// FALSE lets the copy overwrite an existing target.
bool copyFile(const std::string& from, const std::string& to, FileOpError& error) {
  if (::CopyFileW(toWide(from).c_str(), toWide(to).c_str(), FALSE)) return true;
  return failedWith(error);
}

}  // namespace platform
