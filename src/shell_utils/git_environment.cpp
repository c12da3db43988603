#include "shell_utils/git_environment.h"

std::vector<std::pair<std::string, std::string>> GitCommandEnvironment(
    const std::function<std::string(const char*)>& lookup) {
  std::vector<std::pair<std::string, std::string>> env = {
      {"GIT_TERMINAL_PROMPT", "0"},
      // An empty askpass program makes git skip every askpass helper,
      // including one named in its configuration.
      {"GIT_ASKPASS", ""},
      {"SSH_ASKPASS", ""},
      {"SSH_ASKPASS_REQUIRE", "never"},
      {"GCM_INTERACTIVE", "never"},
      // The C locale overrides LANG and every LC_ variable, and under it the
      // message catalogues named by LANGUAGE are not used either; an empty
      // LANGUAGE also covers a C library that would still read it.
      {"LC_ALL", "C"},
      {"LANGUAGE", ""},
  };
  if (lookup("GIT_SSH_COMMAND").empty() && lookup("GIT_SSH").empty())
    env.emplace_back("GIT_SSH_COMMAND", "ssh -o BatchMode=yes");
  return env;
}
