#pragma once

// Output of the small Win32 stand-in programs of the tests (the companion
// program, the stub shell): UTF-8 bytes on standard output, with nothing but
// the Win32 API, so that they stay free of the daemon's code.

#include <windows.h>

#include <string>

inline std::string Utf8OfWide(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                        nullptr);
  return out;
}

inline void WriteStdout(const std::string& text) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
              nullptr);
}
