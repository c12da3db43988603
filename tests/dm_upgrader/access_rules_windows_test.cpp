// Who may read the settings file and change the client library on Windows:
// the rule on access lists built here, then the real calls on files whose
// access lists the test sets.
#include <gtest/gtest.h>
#include <windows.h>
// The security calls need the types of windows.h.
#include <aclapi.h>
#include <sddl.h>

#include <filesystem>
#include <fstream>

#include "dm_upgrader/software_lib_settings.h"
#include "platform/dynamic_library.h"
#include "platform/file_ops.h"
#include "platform/private_file.h"
#include "platform/win32/access_rules.h"
#include "platform/win32/wide_text.h"
#include "support/temp_dir.h"

namespace {

using platform::win32::GuardedAccess;
using platform::win32::untrustedAccess;
using testsupport::TempDir;

struct Descriptor {
  explicit Descriptor(const std::wstring& sddl) {
    EXPECT_TRUE(
        ::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
        << ::GetLastError();
  }
  ~Descriptor() { ::LocalFree(sd); }
  PSECURITY_DESCRIPTOR sd = nullptr;
};

// The current user's account as SDDL text, and as a SID.
std::wstring me() {
  const std::wstring sddl = platform::win32::privateAccessSddl();  // D:P(A;;FA;;;<me>)…
  const size_t start = sddl.find(L";;;") + 3;
  return sddl.substr(start, sddl.find(L')') - start);
}

struct Sid {
  explicit Sid(const std::wstring& text) { EXPECT_TRUE(::ConvertStringSidToSidW(text.c_str(), &sid)); }
  ~Sid() { ::LocalFree(sid); }
  PSID sid = nullptr;
};

// Gives path (file or folder) exactly the access list of sddl, inherited
// entries dropped.
void setAccess(const std::string& path, const std::wstring& sddl) {
  Descriptor d(sddl);
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(::GetSecurityDescriptorDacl(d.sd, &present, &dacl, &defaulted));
  std::wstring wide = std::filesystem::path(std::filesystem::u8path(path)).wstring();
  ASSERT_EQ(::SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, dacl, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
}

TEST(AccessRules, OnlyOwnerSystemAndAdministratorsMayHoldTheGuardedAccess) {
  const std::wstring user = me();
  ASSERT_FALSE(user.empty());
  const std::wstring owned = L"O:" + user + L"D:P(A;;FA;;;" + user + L")(A;;FA;;;SY)(A;;FA;;;BA)";
  struct Case {
    std::wstring sddl;
    std::string who;         // the account named in a refusal
    std::string secretWhat;  // how a secret is refused, "" = used
    std::string codeWhat;    // how code is refused, "" = used
  };
  const std::string reads = " may read it", changes = " may change it";
  const Case cases[] = {
      {owned, "", "", ""},
      {L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)", "", "", ""},
      {L"O:SYD:P", "", "", ""},
      // Others read: a secret is refused, code may be read by anyone.
      {owned + L"(A;;FR;;;WD)", "S-1-1-0", reads, ""},
      {owned + L"(A;;GR;;;AU)", "S-1-5-11", reads, ""},
      // Others change it: modify, full control, add files to a folder,
      // delete, rewrite the access list.
      {owned + L"(A;;0x1301bf;;;BU)", "S-1-5-32-545", reads, changes},
      {owned + L"(A;;FA;;;S-1-5-21-1-2-3-1001)", "S-1-5-21-1-2-3-1001", reads, changes},
      {owned + L"(A;;0x2;;;WD)", "S-1-1-0", changes, changes},
      {owned + L"(A;;0x40;;;WD)", "S-1-1-0", changes, changes},
      {owned + L"(A;;SD;;;WD)", "S-1-1-0", changes, changes},
      {owned + L"(A;;WD;;;WD)", "S-1-1-0", changes, changes},
      // A denying entry is not relied on; an inherit-only one does not apply.
      {L"O:" + user + L"D:P(D;;FA;;;WD)(A;;FA;;;" + user + L")(A;;FA;;;WD)", "S-1-1-0", reads, changes},
      {owned + L"(A;OICIIO;FA;;;WD)", "", "", ""},
      // Owned by another user, who can rewrite the list at will.
      {L"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;SY)", "S-1-5-21-1-2-3-1001", "it belongs to", "it belongs to"},
  };
  Sid current(user);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sddl.begin(), c.sddl.end()));
    Descriptor d(c.sddl);
    const std::pair<GuardedAccess, std::string> checks[] = {{GuardedAccess::ReadOrWrite, c.secretWhat},
                                                            {GuardedAccess::Write, c.codeWhat}};
    for (const auto& [access, what] : checks) {
      const std::string answer = untrustedAccess(d.sd, access, current.sid);
      if (what.empty()) {
        EXPECT_EQ(answer, "");
      } else {
        EXPECT_NE(answer.find(what), std::string::npos) << answer;
        EXPECT_NE(answer.find(c.who), std::string::npos) << answer;
      }
    }
  }

  // No access list at all: everyone may do anything. Built by hand, as wine
  // reads "D:NO_ACCESS_CONTROL" as an empty list.
  SECURITY_DESCRIPTOR open{};
  ASSERT_TRUE(::InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(::SetSecurityDescriptorOwner(&open, current.sid, FALSE));
  ASSERT_TRUE(::SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE));
  for (const GuardedAccess access : {GuardedAccess::ReadOrWrite, GuardedAccess::Write})
    EXPECT_EQ(untrustedAccess(&open, access, current.sid).rfind("it has no access list", 0), 0u);
}

TEST(AccessRules, SettingsFileIsUsedOnlyWhenNoOneElseMayReadIt) {
  TempDir dir;
  const std::wstring owner = L"(A;;FA;;;" + me() + L")(A;;FA;;;SY)(A;;FA;;;BA)";
  // Made private by the call the tools use for secrets, then opened to
  // everyone for reading or for writing.
  for (const wchar_t* other : {L"", L"(A;;FR;;;WD)", L"(A;;FW;;;WD)"}) {
    SCOPED_TRACE(platform::win32::toUtf8(other));
    const std::string path = dir.file("software_lib.cnf");
    std::filesystem::remove(path);
    std::string error;
    ASSERT_TRUE(
        platform::writeNewPrivateFile(path, "[software_lib]\nhost=db\npassword=topsecretpw\n", &error))
        << error;
    if (*other != L'\0') setAccess(path, L"D:P" + owner + other);
    const SoftwareLibSettings s = ReadSoftwareLibSettings(path);
    if (*other == L'\0') {
      EXPECT_EQ(s.problem, "");
      EXPECT_EQ(s.password, "topsecretpw");
      continue;
    }
    EXPECT_NE(s.problem.find(path), std::string::npos) << s.problem;
    EXPECT_NE(s.problem.find("S-1-1-0"), std::string::npos) << s.problem;
    EXPECT_EQ(s.problem.find("topsecretpw"), std::string::npos) << s.problem;
    EXPECT_FALSE(s.HasServer());
  }
}

TEST(AccessRules, PrivateFoldersAreForTheUserAlone) {
  TempDir dir;
  std::string error;
  const std::string folder = platform::createPrivateDirectory(dir.path().string(), "private-", &error);
  ASSERT_NE(folder, "") << error;
  EXPECT_EQ(untrustedAccess(platform::win32::toWide(folder), GuardedAccess::ReadOrWrite), "");
}

TEST(AccessRules, ClientLibraryIsRefusedWhenOthersMayChangeItOrItsFolder) {
  TempDir dir;
  const std::string folder = dir.file("DBClient");
  std::filesystem::create_directory(folder);
  const std::string library = folder + "\\libmysql64.dll";
  std::filesystem::copy_file(STUB_CLIENT_LIBRARY, library);
  const std::wstring owner = L"D:P(A;OICI;FA;;;" + me() + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  setAccess(folder, owner);
  setAccess(library, owner);

  struct Case {
    const std::string& path;
    std::string refusal;
  };
  for (const Case& c : {Case{library, "cannot load " + library + ": "},
                        Case{folder, "cannot load " + library + ": its folder: "}}) {
    setAccess(c.path, owner + L"(A;;FA;;;WD)");
    platform::DynamicLibrary loaded;
    std::string error;
    EXPECT_FALSE(loaded.load(library, &error));
    EXPECT_EQ(error.rfind(c.refusal, 0), 0u) << error;
    EXPECT_NE(error.find("S-1-1-0"), std::string::npos) << error;
    setAccess(c.path, owner);
  }
  platform::DynamicLibrary loaded;
  std::string error;
  EXPECT_TRUE(loaded.load(library, &error)) << error;
}

}  // namespace
