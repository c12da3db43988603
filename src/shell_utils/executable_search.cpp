/*
 * Works out which program file to start by building candidate paths as text and asking the
 * caller's exists() about them. ChooseLoginShell ties the parts together: it takes a git root, as
 * GitRootOfProgram derives it from a git program's path, tries the shell below it, then a search
 * for "bash", then the fixed last resort. An empty string means that nothing was found, in the
 * search as well as in the choice.
 */
#include "shell_utils/executable_search.h"

#include "platform/paths.h"

std::string SearchExecutable(std::string_view name, const platform::ExecutableSearchRule& rule,
                             const std::string& currentDir, std::string_view pathValue,
                             const std::function<bool(const std::string&)>& exists) {
  std::vector<std::string> dirs;
  // A folder that is not absolute (a relative entry while the current
  // directory is unknown) is never searched: what it names depends on where
  // the daemon happens to run. Nor is an entry relative to a drive (\bin,
  // C:bin on Windows), which no current directory makes absolute.
  const auto addDir = [&dirs](std::string dir) {
    if (platform::isAbsolutePath(dir)) dirs.push_back(std::move(dir));
  };
  // front() needs a non-empty entry, so the loop below tests empty() before calling this.
  const auto driveRelative = [](const std::string& entry) {
    return platform::isPathDelimiter(entry.front()) || entry.find(':') != std::string::npos;
  };
  if (rule.currentDirectoryFirst && !currentDir.empty()) addDir(currentDir);
  while (true) {
    const size_t end = pathValue.find(rule.listSeparator);
    std::string entry(pathValue.substr(0, end));
    if (rule.removeQuotes) std::erase(entry, '"');
    if (platform::isAbsolutePath(entry))
      addDir(entry);
    else if (!entry.empty() && !driveRelative(entry) && !currentDir.empty())
      addDir(platform::joinPath(currentDir, entry));
    // Without a separator, end is npos and entry already holds the rest of the value; going on
    // would wrap npos + 1 to 0, remove nothing and loop forever.
    if (end == std::string_view::npos) break;
    pathValue.remove_prefix(end + 1);
  }
  // The suffix is the outer loop, so an earlier suffix in a late folder beats a later suffix in an
  // early one: with "" and ".exe", B/git is tried before A/git.exe.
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
  // Without its trailing delimiter the folder's own name is cut off next: "/usr/bin/git" gives
  // "/usr/bin/", then "/usr/bin", then "/usr/".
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
  if (!gitRoot.empty()) {
    std::string own = ShellPathOfGitRoot(gitRoot);
    if (platform::isAbsolutePath(own) && exists(own)) return own;
  }
  // Also reached when git was found but its own shell does not exist.
  if (fallback.searchPath) {
    std::string found = SearchExecutable("bash", rule, currentDir, pathValue, exists);
    if (!found.empty()) return found;
  }
  if (platform::isAbsolutePath(fallback.lastResort) && exists(fallback.lastResort))
    return fallback.lastResort;
  return {};
}
