/*
 * Checks how the git program and its login shell are found, how commands are quoted, and which
 * environment git commands get. SearchExecutable and ChooseLoginShell take the search rule,
 * current directory, search path and a predicate that tells whether a file exists, so sets of
 * invented paths stand in for a file system. Control follows the look-up itself: a found git gives
 * a root through GitRootOfProgram, and that root decides where the shell is looked for first. An
 * empty string means "not found" throughout.
 */
#include "shell_utils/executable_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "platform/paths.h"
#include "platform/process.h"
#include "shell_utils/command_line.h"
#include "shell_utils/git_environment.h"

namespace {

// Under this rule only the name as given is tried, quotes stay part of a folder's name, and the
// current directory is not searched unless an entry such as "." or "tools" leads there.
const platform::ExecutableSearchRule kPosixRule{':', false, false, {""}};
const platform::ExecutableSearchRule kWindowsRule{';', true, true, {"", ".exe"}};

struct SearchCase {
  const char* name;
  platform::ExecutableSearchRule rule;
  const char* path;
  // The files that exist in this case; the predicate denies every other path.
  std::set<std::string> files;
  std::string expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// SearchCase; without it a failing case would be printed as raw bytes.
void PrintTo(const SearchCase& c, std::ostream* os) {
  *os << c.name;
}

class SearchExecutableTest : public testing::TestWithParam<SearchCase> {};

// The cases are written with "/" and absolute paths from "/"; on Windows a
// path from "/" is relative to the drive, so they get one ("C:/a"), and
// found paths are compared with "/" (Windows joins with "\\").
const bool kWindows = platform::pathDelimiter() == '\\';

// Puts the drive before a "/" that begins an entry, that is at the start of the text, after ";" or
// after a quote. So "/a;/b" becomes "C:/a;C:/b", while the inner slashes of "/Program
// Files/Git/cmd" stay as they are.
std::string rooted(const std::string& text) {
  if (!kWindows) return text;
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '/' && (i == 0 || text[i - 1] == ';' || text[i - 1] == '"')) out += "C:";
    out += text[i];
  }
  return out;
}

std::string slashes(std::string p) {
  if (kWindows) std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

TEST_P(SearchExecutableTest, FindsTheFirstCandidateInRuleOrder) {
  const SearchCase& c = GetParam();
  // A ":" rule would cut "C:/a" into "C" and "/a", so the POSIX cases run only on POSIX hosts,
  // while the Windows cases run on both.
  if (kWindows && c.rule.listSeparator == ':') GTEST_SKIP() << "drive letters hold the separator";
  std::set<std::string> files;
  for (const std::string& f : c.files) files.insert(rooted(f));
  const std::string found =
      SearchExecutable("git", c.rule, rooted("/cwd"), rooted(c.path),
                       [&](const std::string& p) { return files.count(slashes(p)) > 0; });
  EXPECT_EQ(slashes(found), rooted(c.expected));
}

// The last argument takes the test names from the cases. GoogleTest wants them unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rules, SearchExecutableTest,
    testing::Values(
        SearchCase{"PosixPathInOrder", kPosixRule, "/a:/b:/c", {"/b/git", "/c/git"}, "/b/git"},
        SearchCase{"PosixIgnoresCurrentDir", kPosixRule, "/a", {"/cwd/git"}, ""},
        SearchCase{"PosixNoExeVariant", kPosixRule, "/a", {"/a/git.exe"}, ""},
        SearchCase{
            "PosixRelativeEntry", kPosixRule, "tools:/a", {"/cwd/tools/git", "/a/git"}, "/cwd/tools/git"},
        SearchCase{"PosixEmptyEntriesSkipped", kPosixRule, "::/a/", {"/a/git"}, "/a/git"},
        SearchCase{"PosixDotEntry", kPosixRule, ".", {"/cwd/./git"}, "/cwd/./git"},
        SearchCase{"PosixQuotesKept", kPosixRule, "\"/a\"", {"/a/git"}, ""},
        SearchCase{"NotFound", kPosixRule, "/a:/b", {}, ""},
        SearchCase{"WindowsCurrentDirFirst", kWindowsRule, "/a", {"/a/git", "/cwd/git"}, "/cwd/git"},
        SearchCase{"WindowsQuotesRemoved",
                   kWindowsRule,
                   "\"/Program Files/Git/cmd\"",
                   {"/Program Files/Git/cmd/git.exe"},
                   "/Program Files/Git/cmd/git.exe"},
        // The name unchanged is tried in every folder before the ".exe" variant.
        SearchCase{"WindowsPlainNameBeforeExe", kWindowsRule, "/a;/b", {"/a/git.exe", "/b/git"}, "/b/git"}),
    [](const testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

// The root is the parent of the folder that holds the program, with its separator kept:
// "/usr/bin/git" lies in "/usr/bin", whose parent is "/usr/". For "/git" that folder is already
// the root and has no parent, so the result is empty, just as for no program.
TEST(GitRootTest, ParentOfTheProgramsFolder) {
  EXPECT_EQ(GitRootOfProgram("/usr/bin/git"), "/usr/");
  EXPECT_EQ(GitRootOfProgram("/opt/git/cmd/git"), "/opt/git/");
  EXPECT_EQ(GitRootOfProgram("/git"), "");
  EXPECT_EQ(GitRootOfProgram(""), "");
}

TEST(GitRootTest, ShellPathJoinsBinAndBash) {
#ifdef _WIN32
  GTEST_SKIP() << "expects the POSIX delimiter and a shell without .exe";
#endif
  // A root is accepted with or without its closing separator, and the separator is not doubled.
  EXPECT_EQ(ShellPathOfGitRoot("/usr/"), "/usr/bin/bash");
  EXPECT_EQ(ShellPathOfGitRoot("/opt/git"), "/opt/git/bin/bash");
  // No git found: the shell is looked for at the root.
  EXPECT_EQ(ShellPathOfGitRoot(""), "/bin/bash");
}

// The order is the installation's own bin/bash, then bash on the search path, then the fixed
// fallback. With root "/usr/local/" and the files "/b/bash" and "/usr/bin/bash",
// "/usr/local/bin/bash" and "/a/bash" are missing, so "/b/bash" wins.
TEST(GitRootTest, LoginShellFallsBackWhenTheInstallationHasNone) {
#ifdef _WIN32
  GTEST_SKIP() << "expects the POSIX delimiter and a shell without .exe";
#endif
  // The flag allows a shell from outside the installation; the path is tried when the search path
  // has none, as the case with only "/bin/bash" shows.
  const platform::LoginShellFallback posix{true, "/bin/bash"};
  const platform::LoginShellFallback ownOnly{false, ""};
  const struct {
    const char* gitRoot;
    platform::LoginShellFallback fallback;
    std::set<std::string> files;
    std::string expected;
  } cases[] = {
      {"/opt/git/", posix, {"/opt/git/bin/bash", "/usr/bin/bash"}, "/opt/git/bin/bash"},
      {"/usr/local/", posix, {"/b/bash", "/usr/bin/bash"}, "/b/bash"},  // first on the path
      {"/usr/local/", posix, {"/bin/bash"}, "/bin/bash"},
      {"", posix, {"/a/bash"}, "/a/bash"},  // no git at all
      // No shell at all: none, rather than a path that fails or, worse, runs.
      {"/usr/local/", posix, {}, ""},
      {"/usr/local/", ownOnly, {"/a/bash"}, ""},
      {"", ownOnly, {"/bin/bash"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(ChooseLoginShell(c.gitRoot, c.fallback, kPosixRule, "/cwd", "/a:/b:/usr/bin",
                               [&](const std::string& p) { return c.files.count(p) > 0; }),
              c.expected);
  }
}

// Whatever files exist, a look-up never yields a path that is not absolute:
// git on the search path, git absent, an empty git root, relative and
// drive-relative entries, an unknown current directory.
TEST(GitRootTest, ShellLookUpNeverYieldsARelativePath) {
  // The host's own rule is used here instead of the fixed ones, so each platform checks the
  // look-up it really performs.
  const platform::ExecutableSearchRule rule = platform::executableSearchRule();
  const std::string sep(1, rule.listSeparator);
  const std::string cwd = platform::currentDirectory();
  const std::string absolute = kWindows ? "C:\\Git\\cmd" : "/usr/bin";
  const std::vector<std::string> paths = {
      "", absolute, "tools" + sep + ".", "\\bin" + sep + "/bin" + sep + "C:bin", "\"\"" + sep + "tools",
  };
  // The two extremes: if everything exists, the first candidate formed is returned, whatever it
  // looks like; if nothing does, every look-up has to end empty.
  const auto everything = [](const std::string&) { return true; };
  const auto nothing = [](const std::string&) { return false; };
  for (const std::string& currentDir : {std::string(), cwd}) {
    for (const std::string& path : paths) {
      // Each lambda has its own type, so both are wrapped in std::function to fit in one list.
      for (const auto& exists : {std::function<bool(const std::string&)>(everything),
                                 std::function<bool(const std::string&)>(nothing)}) {
        SCOPED_TRACE("PATH=" + path + " cwd=" + currentDir);
        const std::string git = SearchExecutable("git", rule, currentDir, path, exists);
        EXPECT_TRUE(git.empty() || platform::isAbsolutePath(git)) << git;
        const std::string root = git.empty() ? std::string() : GitRootOfProgram(git);
        for (const std::string& gitRoot : {root, std::string(), std::string("Git\\"), std::string("Git/")}) {
          const std::string shell =
              ChooseLoginShell(gitRoot, platform::loginShellFallback(), rule, currentDir, path, exists);
          EXPECT_TRUE(shell.empty() || platform::isAbsolutePath(shell)) << gitRoot << " -> " << shell;
        }
      }
    }
  }
}

// Each row holds the answers for both platforms, and the host's own is checked. On Windows
// "\bin\bash.exe" depends on the current drive and "C:bin" on the current directory of that drive,
// so neither names one place.
TEST(PathTest, AbsolutePathsNameOnePlace) {
  const struct {
    const char* path;
    bool posix;
    bool windows;
  } cases[] = {
      {"/usr/bin", true, false},
      {"\\bin\\bash.exe", false, false},
      {"C:\\bin", false, true},
      {"c:/bin", false, true},
      {"C:bin", false, false},
      {"C:", false, false},
      {"\\\\srv\\share", false, true},
      {"//srv/share", true, true},
      {"\\\\\\x", false, false},
      {"bin", false, false},
      {"", false, false},
      {"1:\\x", false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::isAbsolutePath(c.path), kWindows ? c.windows : c.posix) << c.path;
}

// An empty command still becomes a pair of quotes, so that "-c" is followed by an argument. The
// program is quoted as well, since "C:\Program Files" would otherwise be split at its space.
TEST(ShellCommandLineTest, QuotesAndDoublesInnerQuotes) {
  EXPECT_EQ(QuoteShellCommandArgument("git push"), "\"git push\"");
  EXPECT_EQ(QuoteShellCommandArgument(""), "\"\"");
  EXPECT_EQ(QuoteShellCommandArgument("git commit -m \"在\"岚舟电脑维护精灵\"中手动执行的备份计划\""),
            "\"git commit -m \"\"在\"\"岚舟电脑维护精灵\"\"中手动执行的备份计划\"\"\"");
  EXPECT_EQ(ShellCommandLine("C:\\Program Files\\Git\\bin\\bash.exe", "git add . && git status"),
            "\"C:\\Program Files\\Git\\bin\\bash.exe\" --login -c \"git add . && git status\"");
}

TEST(GitEnvironmentTest, ForbidsPromptsAndKeepsTheUsersSshCommand) {
  struct Case {
    // Null stands for a user who has set neither variable.
    const char* setVar;
    bool expectSshCommand;
  };
  for (const Case c : {Case{nullptr, true}, Case{"GIT_SSH_COMMAND", false}, Case{"GIT_SSH", false}}) {
    const auto env = GitCommandEnvironment([&](const char* name) {
      return c.setVar && std::string(name) == c.setVar ? std::string("my-ssh") : std::string();
    });
    std::map<std::string, std::string> m(env.begin(), env.end());
    // The map merges equal names, so equal sizes prove that no variable is listed twice. This must
    // come before the look-ups with [], which insert missing names.
    EXPECT_EQ(m.size(), env.size());
    EXPECT_EQ(m["GIT_TERMINAL_PROMPT"], "0");
    EXPECT_EQ(m["GCM_INTERACTIVE"], "never");
    EXPECT_TRUE(m.count("GIT_ASKPASS"));
    // Git prefers GIT_SSH_COMMAND to GIT_SSH, so adding it would override a user's GIT_SSH; either
    // variable therefore keeps the default out.
    EXPECT_EQ(m.count("GIT_SSH_COMMAND") == 1, c.expectSshCommand) << (c.setVar ? c.setVar : "none");
    if (c.expectSshCommand) {
      // BatchMode makes ssh fail instead of asking for a password or passphrase.
      EXPECT_EQ(m["GIT_SSH_COMMAND"], "ssh -o BatchMode=yes");
    }
  }
}

}  // namespace
