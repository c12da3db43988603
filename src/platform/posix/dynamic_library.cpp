#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/fail_with.h"
#include "platform/file_ops.h"
#include "platform/posix/owner_rules.h"
#include "platform/posix/unique_fd.h"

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

namespace {

std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

bool DynamicLibrary::load(const std::string& path, std::string* error) {
  unload();
  // The loader runs the library's code: only a file that neither another
  // user nor a link elsewhere can swap in is loaded.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    const int code = errno;
    return failWith(error,
                    "cannot load " + path + ": " +
                        (code == ELOOP ? "it " + std::string(posix::kSymbolicLink) : systemErrorText(code)));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return failWith(error, "cannot load " + path + ": " + systemErrorText(errno));
  if (const std::string why = posix::untrustedBecause(st, posix::Trust::CodeFile); !why.empty())
    return failWith(error, "cannot load " + path + ": it " + why);

  // Whoever may write a folder above could put another file in its place
  // for the next start.
  const std::string trusted = withoutTrailingSlash(trustedFolder_);
  const bool belowTrusted = !trusted.empty() && path.size() > trusted.size() &&
                            path.compare(0, trusted.size(), trusted) == 0 &&
                            (path[trusted.size()] == '/' || trusted == "/");
  std::string folder = path;
  for (;;) {
    const size_t slash = folder.find_last_of('/');
    if (slash == std::string::npos) break;
    folder = slash == 0 ? "/" : folder.substr(0, slash);
    struct stat dir {};
    if (::stat(folder.c_str(), &dir) != 0)
      return failWith(error, "cannot load " + path + ": " + folder + ": " + systemErrorText(errno));
    if (const std::string why = posix::untrustedBecause(dir, posix::Trust::CodeFolder); !why.empty())
      return failWith(error, "cannot load " + path + ": its folder " + folder + " " + why);
    if (folder == "/" || (belowTrusted && folder == trusted)) break;
  }

  // Loaded through the descriptor that was checked. A system without
  // /proc/self/fd falls back to the path the checks were made on.
  const std::string opened = "/proc/self/fd/" + std::to_string(fd.get());
  handle_ =
      ::dlopen(::access(opened.c_str(), F_OK) == 0 ? opened.c_str() : path.c_str(), RTLD_NOW | RTLD_LOCAL);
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
