#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace testsupport {

// The names of the entries directly in a directory.
inline std::set<std::string> filesIn(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

}  // namespace testsupport
