#include "shell_utils/executable_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "platform/paths.h"
#include "shell_utils/command_line.h"
#include "shell_utils/git_environment.h"

namespace {

const platform::ExecutableSearchRule kPosixRule{':', false, false, {""}};
const platform::ExecutableSearchRule kWindowsRule{';', true, true, {"", ".exe"}};

struct SearchCase {
  const char* name;
  platform::ExecutableSearchRule rule;
  const char* path;
  std::set<std::string> files;
  std::string expected;
};

void PrintTo(const SearchCase& c, std::ostream* os) {
  *os << c.name;
}

class SearchExecutableTest : public testing::TestWithParam<SearchCase> {};

TEST_P(SearchExecutableTest, FindsTheFirstCandidateInRuleOrder) {
  const SearchCase& c = GetParam();
  // The cases are written with "/"; Windows joins with "\\" and takes both.
  const auto slashes = [](std::string p) {
    if (platform::pathDelimiter() == '\\') std::replace(p.begin(), p.end(), '\\', '/');
    return p;
  };
  const std::string found = SearchExecutable(
      "git", c.rule, "/cwd", c.path, [&](const std::string& p) { return c.files.count(slashes(p)) > 0; });
  EXPECT_EQ(slashes(found), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SearchExecutableTest,
    testing::Values(
        SearchCase{"PosixPathInOrder", kPosixRule, "/a:/b:/c", {"/b/git", "/c/git"}, "/b/git"},
        SearchCase{"PosixIgnoresCurrentDir", kPosixRule, "/a", {"/cwd/git"}, ""},
        SearchCase{"PosixNoExeVariant", kPosixRule, "/a", {"/a/git.exe"}, ""},
        SearchCase{
            "PosixRelativeEntry", kPosixRule, "tools:/a", {"/cwd/tools/git", "/a/git"}, "/cwd/tools/git"},
        SearchCase{"PosixEmptyEntriesSkipped", kPosixRule, "::/a/", {"/a/git"}, "/a/git"},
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
  EXPECT_EQ(ShellPathOfGitRoot("/usr/"), "/usr/bin/bash");
  EXPECT_EQ(ShellPathOfGitRoot("/opt/git"), "/opt/git/bin/bash");
  // No git found: the shell is looked for at the root.
  EXPECT_EQ(ShellPathOfGitRoot(""), "/bin/bash");
}

TEST(GitRootTest, LoginShellFallsBackWhenTheInstallationHasNone) {
#ifdef _WIN32
  GTEST_SKIP() << "expects the POSIX delimiter and a shell without .exe";
#endif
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
      {"/usr/local/", posix, {}, "/bin/bash"},
      {"", posix, {"/a/bash"}, "/a/bash"},  // no git at all
      {"/usr/local/", ownOnly, {"/a/bash"}, "/usr/local/bin/bash"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(ChooseLoginShell(c.gitRoot, c.fallback, kPosixRule, "/cwd", "/a:/b:/usr/bin",
                               [&](const std::string& p) { return c.files.count(p) > 0; }),
              c.expected);
  }
}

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
    const char* setVar;
    bool expectSshCommand;
  };
  for (const Case c : {Case{nullptr, true}, Case{"GIT_SSH_COMMAND", false}, Case{"GIT_SSH", false}}) {
    const auto env = GitCommandEnvironment([&](const char* name) {
      return c.setVar && std::string(name) == c.setVar ? std::string("my-ssh") : std::string();
    });
    std::map<std::string, std::string> m(env.begin(), env.end());
    EXPECT_EQ(m.size(), env.size());
    EXPECT_EQ(m["GIT_TERMINAL_PROMPT"], "0");
    EXPECT_EQ(m["GCM_INTERACTIVE"], "never");
    EXPECT_TRUE(m.count("GIT_ASKPASS"));
    EXPECT_EQ(m.count("GIT_SSH_COMMAND") == 1, c.expectSshCommand) << (c.setVar ? c.setVar : "none");
    if (c.expectSshCommand) {
      EXPECT_EQ(m["GIT_SSH_COMMAND"], "ssh -o BatchMode=yes");
    }
  }
}

}  // namespace
