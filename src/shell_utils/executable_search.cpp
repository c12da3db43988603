#include "shell_utils/executable_search.h"

#include "platform/paths.h"

namespace {

bool isAbsolute(std::string_view path) {
  if (!path.empty() && platform::isPathDelimiter(path.front())) return true;
  // A drive letter ("C:\...") on platforms whose delimiter is a backslash.
  return platform::pathDelimiter() == '\\' && path.size() >= 2 && path[1] == ':';
}

}  // namespace

std::string SearchExecutable(std::string_view name, const platform::ExecutableSearchRule& rule,
                             const std::string& currentDir, std::string_view pathValue,
                             const std::function<bool(const std::string&)>& exists) {
  std::vector<std::string> dirs;
  if (rule.currentDirectoryFirst && !currentDir.empty()) dirs.push_back(currentDir);
  while (true) {
    const size_t end = pathValue.find(rule.listSeparator);
    std::string entry(pathValue.substr(0, end));
    if (rule.removeQuotes) std::erase(entry, '"');
    if (!entry.empty()) dirs.push_back(isAbsolute(entry) ? entry : platform::joinPath(currentDir, entry));
    if (end == std::string_view::npos) break;
    pathValue.remove_prefix(end + 1);
  }
  for (const std::string& suffix : rule.suffixes) {
    const std::string fileName = std::string(name) + suffix;
    for (const std::string& dir : dirs) {
      std::string candidate = platform::joinPath(dir, fileName);
      if (exists(candidate)) return candidate;
    }
  }
  return {};
}

std::string ExtractFilePath(std::string_view path) {
  size_t i = path.size();
  while (i > 0 && !platform::isPathDelimiter(path[i - 1])) --i;
  return std::string(path.substr(0, i));
}

std::string GitRootOfProgram(std::string_view gitProgram) {
  std::string folder = ExtractFilePath(gitProgram);
  if (folder.empty()) return {};
  folder.pop_back();
  return ExtractFilePath(folder);
}

std::string ShellPathOfGitRoot(std::string_view root) {
  return platform::joinPath(platform::joinPath(std::string(root), "bin"),
                            platform::executableFileName("bash"));
}

std::string ChooseLoginShell(std::string_view gitRoot, const platform::LoginShellFallback& fallback,
                             const platform::ExecutableSearchRule& rule, const std::string& currentDir,
                             std::string_view pathValue,
                             const std::function<bool(const std::string&)>& exists) {
  std::string own = ShellPathOfGitRoot(gitRoot);
  if (exists(own)) return own;
  if (fallback.searchPath) {
    std::string found = SearchExecutable("bash", rule, currentDir, pathValue, exists);
    if (!found.empty()) return found;
  }
  if (!fallback.lastResort.empty()) return fallback.lastResort;
  return own;
}
