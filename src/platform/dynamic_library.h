#pragma once

#include <string>
#include <utility>

namespace platform {

// A shared library loaded into the process by path, unloaded when its owner
// goes. Loading never throws: it returns false with the system's reason.
// Before loading, the file must be a regular file (not a symbolic link, not a
// device) that only its owner or the administrator can change, so that a
// library planted by another user is never run.
//
// POSIX: the file is opened once; the checks are made on the open file and
// the library is loaded from that same open file, so it cannot be swapped
// between check and load. Each folder above it, up to the trusted folder
// (or the root when the file is not below it), must also belong to this
// user or the administrator and be writable by no one else. Windows: the
// file and its folder, by their owners and access lists.
class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary();
  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Loads the library at path (a full path). On failure returns false and,
  // if given, the reason.
  bool load(const std::string& path, std::string* error = nullptr);
  // The folder whose own parents are not checked (a per-user folder below
  // the home folder); "" checks every folder up to the root.
  void setTrustedFolder(std::string folder) { trustedFolder_ = std::move(folder); }
  bool isLoaded() const { return handle_ != nullptr; }
  void unload();

  // Address of an exported symbol, nullptr when the library lacks it.
  void* symbol(const char* name) const;

 private:
  void* handle_ = nullptr;
  std::string trustedFolder_;
};

// Full path of the client library that the operating system itself provides
// for the MySQL protocol, "" when the platform has none (Windows: the
// program only uses the one it was given).
std::string systemMysqlClientLibraryPath();

}  // namespace platform
