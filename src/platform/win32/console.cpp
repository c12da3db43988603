#include "platform/console.h"

#include <windows.h>
// windows.h first
#include <io.h>
#include <shellapi.h>

#include <algorithm>

#include "platform/win32/wide_text.h"

namespace platform {

std::vector<std::string> commandLineArguments(int, char**) {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(win32::toUtf8(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

bool writeText(std::FILE* stream, std::string_view text) {
  const intptr_t osHandle = ::_get_osfhandle(::_fileno(stream));
  const HANDLE handle = reinterpret_cast<HANDLE>(osHandle);
  DWORD mode = 0;
  if (osHandle == -1 || !::GetConsoleMode(handle, &mode))
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  // What went through the C runtime before comes first.
  if (std::fflush(stream) != 0) return false;
  const std::wstring wide = win32::toWide(text);
  // A console takes a bounded amount per call on older systems.
  constexpr size_t kChunk = 8192;
  for (size_t done = 0; done < wide.size();) {
    size_t count = std::min(kChunk, wide.size() - done);
    // A surrogate pair stays in one piece.
    if (count < wide.size() - done && IS_HIGH_SURROGATE(wide[done + count - 1])) --count;
    DWORD written = 0;
    if (!::WriteConsoleW(handle, wide.data() + done, static_cast<DWORD>(count), &written, nullptr) ||
        written == 0)
      return false;
    done += written;
  }
  return true;
}

}  // namespace platform
