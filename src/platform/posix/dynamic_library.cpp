#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/fail_with.h"
#include "platform/file_ops.h"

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
  // The loader runs the library's code: only a file that neither another
  // user nor a link elsewhere can swap in is loaded.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return failWith(error, "cannot load " + path + ": " + systemErrorText(errno));
  if (!S_ISREG(st.st_mode)) return failWith(error, "cannot load " + path + ": not a regular file");
  if (st.st_uid != ::getuid() && st.st_uid != 0)
    return failWith(error, "cannot load " + path + ": it belongs to user id " + std::to_string(st.st_uid));
  if ((st.st_mode & 022) != 0) return failWith(error, "cannot load " + path + ": other users may change it");
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* text = ::dlerror();
    return failWith(error, text != nullptr ? text : "cannot load " + path);
  }
  return true;
}

void DynamicLibrary::unload() {
  if (handle_ != nullptr) ::dlclose(std::exchange(handle_, nullptr));
}

void* DynamicLibrary::symbol(const char* name) const {
  return handle_ != nullptr ? ::dlsym(handle_, name) : nullptr;
}

std::string systemMysqlClientLibraryPath() {
  // Debian's client library for the MySQL protocol (package libmariadb3).
  for (const char* candidate : {"/usr/lib/x86_64-linux-gnu/libmariadb.so.3", "/usr/lib64/libmariadb.so.3",
                                "/usr/lib/libmariadb.so.3"}) {
    struct stat st {};
    if (::stat(candidate, &st) == 0 && S_ISREG(st.st_mode)) return candidate;
  }
  return "";
}

}  // namespace platform
