/*
 * Judges from a Windows security descriptor whether accounts outside the trusted ones can read or
 * change a file or folder, and builds the access list for private files. The path overload opens a
 * handle, the handle overload fetches the descriptor and the process's user, and the descriptor
 * overload decides. An empty result means accepted and any other text is the reason, so a lookup
 * that fails counts as a refusal.
 */
#include "access_rules.h"

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

#include "platform/file_ops.h"
#include "wide_text.h"

namespace platform::win32 {

namespace {

// Rights that let someone read the content (or do anything).
constexpr ACCESS_MASK kReadRights = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL | MAXIMUM_ALLOWED;
// Rights that let someone change the content, put another file in its place
// (a folder's add and delete rights), or change who may do so.
constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE |
                                     WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;

struct LocalFreeDeleter {
  void operator()(void* p) const { ::LocalFree(p); }
};

bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
  // The validity check comes first, so a malformed SID simply counts as not well known.
  return ::IsValidSid(sid) && ::IsWellKnownSid(sid, type);
}

bool sameSid(PSID a, PSID b) {
  return a != nullptr && b != nullptr && ::IsValidSid(a) && ::IsValidSid(b) && ::EqualSid(a, b);
}

std::string sidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!::IsValidSid(sid) || !::ConvertSidToStringSidW(sid, &text)) return "an unknown account";
  const std::unique_ptr<void, LocalFreeDeleter> owned(text);
  std::string result = toUtf8(text);
  wchar_t name[256];
  wchar_t domain[256];
  DWORD nameSize = 256;
  DWORD domainSize = 256;
  SID_NAME_USE use;
  // When the lookup fails, for example because the account was deleted or its name exceeds the
  // buffers, the bare SID string is still returned.
  if (::LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use))
    result = toUtf8(name) + " (" + result + ")";
  return result;
}

// The TOKEN_USER of this process, empty with the reason on failure.
std::vector<unsigned char> currentUser(std::string* error) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    *error = systemErrorText(static_cast<int>(::GetLastError()));
    return {};
  }
  // The first call has no buffer and only reports the size needed: a TOKEN_USER is followed by its
  // SID, whose length varies, hence the byte vector.
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  if (size == 0 || !::GetTokenInformation(token, TokenUser, user.data(), size, &size)) {
    *error = systemErrorText(static_cast<int>(::GetLastError()));
    // Callers recognise failure by the empty vector, so a buffer that was sized but not filled
    // must not be returned.
    user.clear();
  }
  ::CloseHandle(token);
  return user;
}

}  // namespace

std::wstring privateAccessSddl() {
  std::string error;
  const std::vector<unsigned char> user = currentUser(&error);
  LPWSTR text = nullptr;
  if (user.empty() ||
      !::ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid, &text))
    return {};
  const std::unique_ptr<void, LocalFreeDeleter> owned(text);
  // P stops inheritance from the folder; each A entry grants FA, full access, to the user, SY
  // (SYSTEM) and BA (Administrators).
  return L"D:P(A;;FA;;;" + std::wstring(text) + L")(A;;FA;;;SY)(A;;FA;;;BA)";
}

std::string untrustedAccess(PSECURITY_DESCRIPTOR descriptor, GuardedAccess access, PSID currentUser) {
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || owner == nullptr)
    return "it has no owner";
  // Accepts the owner without further question, which holds only because the next check turns away
  // any owner who is neither the current user, SYSTEM nor Administrators.
  const auto trusted = [&](PSID sid) {
    return sameSid(sid, owner) || isWellKnown(sid, WinLocalSystemSid) ||
           isWellKnown(sid, WinBuiltinAdministratorsSid);
  };
  if (!sameSid(owner, currentUser) && !isWellKnown(owner, WinLocalSystemSid) &&
      !isWellKnown(owner, WinBuiltinAdministratorsSid))
    return "it belongs to " + sidText(owner);

  BOOL present = FALSE;
  PACL dacl = nullptr;
  if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted))
    return "its access list is unreadable";
  // Windows treats a null list as full access for everyone. An empty list is the opposite: it
  // grants nothing, so it passes the loop below with no finding.
  if (!present || dacl == nullptr) return "it has no access list, so everyone may read and change it";

  const ACCESS_MASK guarded =
      access == GuardedAccess::ReadOrWrite ? (kReadRights | kWriteRights) : kWriteRights;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!::GetAce(dacl, i, &entry)) return "its access list is unreadable";
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    // Such an entry applies to children of the folder, not to the object judged here.
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    // Skipping denials can only make the verdict stricter: an account that is denied first and
    // allowed later is still reported.
    if (header->AceType == ACCESS_DENIED_ACE_TYPE || header->AceType == ACCESS_DENIED_CALLBACK_ACE_TYPE ||
        header->AceType == SYSTEM_AUDIT_ACE_TYPE)
      continue;
    // Other kinds may place the SID elsewhere, so they are refused rather than read with the wrong
    // layout.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE)
      return "its access list has an entry of a kind not checked here (type " +
             std::to_string(header->AceType) + ")";
    // Both kinds share this layout; the account follows the mask.
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    // For Everyone with FILE_READ_DATA alone, ReadOrWrite finds a guarded bit and reports it,
    // while Write finds none and moves on.
    if ((allowed->Mask & guarded) == 0 || trusted(sid)) continue;
    // An entry that grants both reading and changing is reported as reading; under Write the text
    // speaks of changing only.
    const bool reads = (allowed->Mask & kReadRights) != 0 && access == GuardedAccess::ReadOrWrite;
    return sidText(sid) + (reads ? " may read it" : " may change it");
  }
  return {};
}

std::string untrustedAccess(HANDLE file, GuardedAccess access) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD rc =
      ::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, nullptr, nullptr, &descriptor);
  if (rc != ERROR_SUCCESS) return "its access list is unreadable: " + systemErrorText(static_cast<int>(rc));
  // The owner and list pointers used during the judgement point into this block, so it is held
  // until the function returns.
  const std::unique_ptr<void, LocalFreeDeleter> ownedDescriptor(descriptor);

  std::string error;
  std::vector<unsigned char> user = currentUser(&error);
  if (user.empty()) return "the current user is unknown: " + error;
  // The SID lies inside the user buffer, which must outlive this call.
  return untrustedAccess(descriptor, access, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
}

std::string untrustedAccess(const std::wstring& path, GuardedAccess access) {
  // FILE_FLAG_BACKUP_SEMANTICS opens a folder too; a link is judged itself.
  HANDLE file = ::CreateFileW(path.c_str(), READ_CONTROL,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return "its access list is unreadable: " + systemErrorText(static_cast<int>(::GetLastError()));
  std::string result = untrustedAccess(file, access);
  ::CloseHandle(file);
  return result;
}

}  // namespace platform::win32
