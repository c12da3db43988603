/*
 * Reads and creates files meant for a narrow set of accounts. Reading opens the path once and
 * makes every check on that handle, so the file that was checked is the one that is read. Writing
 * creates the file with its access list already in place and deletes it again if the bytes do not
 * all reach it.
 */
#include "platform/private_file.h"

#include <windows.h>
// sddl.h needs the types of windows.h.
#include <sddl.h>

#include "access_rules.h"
#include "platform/fail_with.h"
#include "platform/file_ops.h"
#include "wide_text.h"

namespace platform {

// On false, content is empty. A file that does not exist sets missing and leaves reason alone;
// other failures fill reason and leave missing false.
bool readPrivateFile(const std::string& path, std::string& content, bool& missing, std::string* reason,
                     size_t maxBytes) {
  content.clear();
  missing = false;
  // FILE_FLAG_OPEN_REPARSE_POINT: a link is opened itself, not followed.
  HANDLE file =
      ::CreateFileW(win32::toWide(path).c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      missing = true;
      return false;
    }
    return failWith(reason, "cannot open " + path + ": " + systemErrorText(static_cast<int>(error)));
  }
  // The checks form one chain: the first that fails sets the reason, and the read loop is then
  // skipped. Each path from here on reaches CloseHandle.
  bool ok = true;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) {
    ok = failWith(reason,
                  "cannot inspect " + path + ": " + systemErrorText(static_cast<int>(::GetLastError())));
  } else if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    ok = failWith(reason, path + " is not a regular file; refusing to use it");
  } else if (const std::string who = win32::untrustedAccess(file, win32::GuardedAccess::ReadOrWrite);
             !who.empty()) {
    ok = failWith(reason,
                  path + ": " + who + " (only its owner, SYSTEM and Administrators may); refusing to use it");
  } else if (info.nFileSizeHigh != 0 || info.nFileSizeLow > maxBytes) {
    // A nonzero high half means at least 4 GiB, which is refused whatever maxBytes says. A file of
    // exactly maxBytes passes.
    ok =
        failWith(reason, path + " is larger than " + std::to_string(maxBytes) + " bytes; refusing to use it");
  }
  char buffer[4096];
  // The limit is tested again after each block, so the bytes really read decide, and content goes
  // over it by one block at most.
  while (ok) {
    DWORD n = 0;
    if (!::ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
      ok = failWith(reason,
                    "cannot read " + path + ": " + systemErrorText(static_cast<int>(::GetLastError())));
      break;
    }
    if (n == 0) break;
    content.append(buffer, n);
    if (content.size() > maxBytes)
      ok = failWith(reason,
                    path + " is larger than " + std::to_string(maxBytes) + " bytes; refusing to use it");
  }
  ::CloseHandle(file);
  // Callers never see the part read before a failure.
  if (!ok) content.clear();
  return ok;
}

// Fails when path already exists and leaves that file as it was.
bool writeNewPrivateFile(const std::string& path, const std::string& bytes, std::string* reason) {
  const std::wstring wide = win32::toWide(path);
  // Created with an access list of its own: the folder's inherited entries
  // could let others read it.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const std::wstring sddl = win32::privateAccessSddl();
  if (sddl.empty() || !::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                              &descriptor, nullptr))
    return failWith(
        reason, "cannot make a private access list: " + systemErrorText(static_cast<int>(::GetLastError())));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  // Share mode 0 keeps others from opening the file until it is closed.
  HANDLE file =
      ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Saved first, because LocalFree may change the last error.
  const DWORD createError = ::GetLastError();
  ::LocalFree(descriptor);
  if (file == INVALID_HANDLE_VALUE) return failWith(reason, systemErrorText(static_cast<int>(createError)));
  DWORD written = 0;
  // A short write counts as a failure, and true is returned only after the flush has succeeded.
  const bool ok = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size() && ::FlushFileBuffers(file);
  // Taken before the file is closed and deleted, as both calls can replace the error.
  const std::string why = ok ? std::string() : systemErrorText(static_cast<int>(::GetLastError()));
  ::CloseHandle(file);
  // The handle has to be closed before the deletion, which share mode 0 would otherwise block. A
  // leftover file would make the next CREATE_NEW on this path fail.
  if (ok) return true;
  ::DeleteFileW(wide.c_str());
  return failWith(reason, why);
}

}  // namespace platform
