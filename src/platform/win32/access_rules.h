#pragma once

#include <windows.h>

#include <string>

namespace platform::win32 {

// Who besides the trusted accounts may use a file: the trusted accounts are
// the file's owner, SYSTEM and the Administrators group, and the owner must
// itself be one of them or the current user.
enum class GuardedAccess {
  ReadOrWrite,  // a secret: no one else may read or change it
  Write,        // code that is run: no one else may change it
};

// "" when the descriptor's owner and access list keep the access to the
// trusted accounts; otherwise who else holds it, e.g. "Everyone (S-1-1-0)
// may read it". Entries that are only inherited by children do not count;
// denying entries are not relied on.
std::string untrustedAccess(PSECURITY_DESCRIPTOR descriptor, GuardedAccess access, PSID currentUser);

// The same for an open file or folder (its handle needs READ_CONTROL), with
// the current user of this process; the reason when the descriptor cannot be
// read.
std::string untrustedAccess(HANDLE file, GuardedAccess access);

// The same for a file or folder by path (a link is judged itself).
std::string untrustedAccess(const std::wstring& path, GuardedAccess access);

// The access list (SDDL) of a file for the current user alone besides SYSTEM
// and Administrators, not inherited from its folder; "" when the user is
// unknown.
std::wstring privateAccessSddl();

}  // namespace platform::win32
