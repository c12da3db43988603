#pragma once

#include <cstdlib>
#include <filesystem>
#ifdef _WIN32
#include <random>
#endif
#include <fstream>
#include <iterator>
#include <string>

namespace testsupport {

// A fresh directory below the system temp folder, removed with its contents.
class TempDir {
 public:
  TempDir() {
#ifdef _WIN32
    // No mkdtemp: a random name, created only when it is new.
    std::random_device seed;
    for (int attempt = 0;; ++attempt) {
      path_ = std::filesystem::temp_directory_path() / ("maintd-test-" + std::to_string(seed()));
      if (std::filesystem::create_directory(path_)) break;
      if (attempt == 100) std::abort();
    }
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "maintd-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
#endif
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const {
    return path_;
  }
  std::string str() const {
    return path_.string();
  }
  std::string file(const std::string& name) const {
    return (path_ / name).string();
  }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      hadOld_ = true;
      old_ = old;
    }
    set(name, value);
  }
  ~ScopedEnv() { set(name_.c_str(), hadOld_ ? old_.c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  static void set(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value ? value : "");  // "" removes the variable
#else
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
#endif
  }

  std::string name_;
  std::string old_;
  bool hadOld_ = false;
};

// A UTF-8 file name for the standard library (as platform::utf8Path; this
// header stays free of the core for the programs that do not link it).
inline std::filesystem::path utf8FileName(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(utf8FileName(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether every byte was written.
inline bool writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(utf8FileName(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return out.good();
}

}  // namespace testsupport
