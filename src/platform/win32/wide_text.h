#pragma once

#include <string>
#include <string_view>

namespace platform::win32 {

// UTF-8 (the core's text) to UTF-16 (the wide Win32 API) and back. Invalid
// sequences become U+FFFD.
std::wstring toWide(std::string_view utf8);
std::string toUtf8(std::wstring_view wide);

}  // namespace platform::win32
