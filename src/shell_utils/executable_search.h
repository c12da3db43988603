#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/process.h"

// The search for a program by name: for each suffix of the rule in turn (""
// is the name unchanged), the current directory first when the rule says so,
// then each entry of the PATH value in order (entries split at the rule's
// separator, double quotes removed when the rule says so, empty entries
// skipped, a relative entry taken relative to the current directory). Only
// absolute folders are searched. The first candidate for which exists()
// holds wins; "" when none does.
std::string SearchExecutable(std::string_view name, const platform::ExecutableSearchRule& rule,
                             const std::string& currentDir, std::string_view pathValue,
                             const std::function<bool(const std::string&)>& exists);

// The folder part of a path, with its trailing delimiter ("" when the path
// holds no delimiter).
std::string ExtractFilePath(std::string_view path);

// The git installation folder for the path of its git program: the parent of
// the folder holding the program, with a trailing delimiter.
std::string GitRootOfProgram(std::string_view gitProgram);

// The login shell of a git installation: root joined with "bin" and the
// platform's file name of "bash" (exactly one delimiter between parts, also
// after an empty root).
std::string ShellPathOfGitRoot(std::string_view root);

// The login shell that runs the backup's git commands: the git
// installation's own (ShellPathOfGitRoot) when git was found and exists()
// holds for it; else, when the fallback allows it, "bash" found by
// SearchExecutable; else the fallback's last resort when it exists; else ""
// (no shell: the command is not run). Never a path that is not absolute.
std::string ChooseLoginShell(std::string_view gitRoot, const platform::LoginShellFallback& fallback,
                             const platform::ExecutableSearchRule& rule, const std::string& currentDir,
                             std::string_view pathValue,
                             const std::function<bool(const std::string&)>& exists);
