// Stands in for the git installation's login shell (bin\bash.exe) in the
// tests of the process runner on Windows. It writes back how it was started
// and obeys a few commands (its third argument):
//   exit N        ends with exit status N
//   tree FILE     starts a copy of itself that holds FILE open without
//                 sharing, reports "holding" once it does, and then waits
//   hold FILE     (the copy's part) opens FILE without sharing and waits
// Whatever the command, it creates the file named by STUB_BASH_MARKER when
// that is set: the proof that it ran.
// Every other command just ends with status 0. The output, raw bytes on
// standard output:
//   line=<the command line as received>
//   arg=<each argument after the program name, as the C runtime splits it>
//   cwd=<the working directory>
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <string>

#include "support/win32_stdout.h"

namespace {

// Long enough for any test, short enough that a copy the runner failed to
// end does not stay for ever.
constexpr DWORD kWaitMs = 120000;

int hold(const std::wstring& file) {
  HANDLE h = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    WriteStdout("cannot open the file: " + std::to_string(::GetLastError()) + "\n");
    return 2;
  }
  WriteStdout("holding\n");
  ::Sleep(kWaitMs);
  ::CloseHandle(h);
  return 0;
}

int startHolder(const std::wstring& file) {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" --login -c \"hold " + file + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // The copy inherits standard output, as a shell's child does.
  if (!::CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
    WriteStdout("cannot start the copy: " + std::to_string(::GetLastError()) + "\n");
    return 2;
  }
  ::CloseHandle(info.hThread);
  ::WaitForSingleObject(info.hProcess, kWaitMs);
  ::CloseHandle(info.hProcess);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::string report = "line=" + Utf8OfWide(::GetCommandLineW()) + "\n";
  for (int i = 1; i < argc; ++i) report += "arg=" + Utf8OfWide(argv[i]) + "\n";
  wchar_t cwd[MAX_PATH];
  const DWORD n = ::GetCurrentDirectoryW(MAX_PATH, cwd);
  report += "cwd=" + Utf8OfWide(std::wstring(cwd, n)) + "\n";

  if (const wchar_t* marker = ::_wgetenv(L"STUB_BASH_MARKER"); marker != nullptr && *marker != L'\0') {
    HANDLE h = ::CreateFileW(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
  const std::wstring command = argc > 3 ? argv[3] : L"";
  if (command.rfind(L"hold ", 0) == 0) return hold(command.substr(5));
  WriteStdout(report);
  if (command.rfind(L"exit ", 0) == 0) return std::wcstol(command.c_str() + 5, nullptr, 10);
  if (command.rfind(L"tree ", 0) == 0) return startHolder(command.substr(5));
  return 0;
}
