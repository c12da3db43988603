#include "platform/dynamic_library.h"

#include <windows.h>

#include <utility>

#include "access_rules.h"
#include "platform/file_ops.h"
#include "wide_text.h"

namespace platform {

DynamicLibrary::~DynamicLibrary() {
  unload();
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    unload();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

bool DynamicLibrary::load(const std::string& path, std::string* error) {
  unload();
  const std::wstring widePath = win32::toWide(path);
  const DWORD attributes = ::GetFileAttributesW(widePath.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (error) *error = "cannot load " + path + ": " + systemErrorText(static_cast<int>(::GetLastError()));
    return false;
  }
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    if (error) *error = "cannot load " + path + ": not a regular file";
    return false;
  }
  // The loader runs the library's code: neither the file nor its folder
  // (where another file could take its place) may be changed by others.
  const size_t slash = widePath.find_last_of(L"\\/");
  // "C:\\" stays a root folder; any other folder loses its last separator.
  const std::wstring folder =
      slash == std::wstring::npos ? L"" : widePath.substr(0, slash == 2 ? slash + 1 : slash);
  for (const std::wstring& guarded : {widePath, folder}) {
    if (guarded.empty()) continue;
    if (const std::string who = win32::untrustedAccess(guarded, win32::GuardedAccess::Write); !who.empty()) {
      if (error) *error = "cannot load " + path + ": " + (guarded == widePath ? "" : "its folder: ") + who;
      return false;
    }
  }
  // The library's own dependencies are searched beside it, never in the
  // current directory.
  HMODULE module = ::LoadLibraryExW(widePath.c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (module == nullptr) {
    if (error) *error = "cannot load " + path + ": " + systemErrorText(static_cast<int>(::GetLastError()));
    return false;
  }
  handle_ = reinterpret_cast<void*>(module);
  return true;
}

void DynamicLibrary::unload() {
  if (handle_ != nullptr) ::FreeLibrary(reinterpret_cast<HMODULE>(std::exchange(handle_, nullptr)));
}

void* DynamicLibrary::symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
}

std::string systemMysqlClientLibraryPath() {
  return "";
}

}  // namespace platform
