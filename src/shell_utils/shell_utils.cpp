#include "shell_utils/shell_utils.h"

#include "platform/paths.h"
#include "platform/process.h"
#include "shell_utils/command_line.h"
#include "shell_utils/executable_search.h"
#include "shell_utils/git_environment.h"

std::string FindGitRoot() {
  const std::string git =
      SearchExecutable("git", platform::executableSearchRule(), platform::currentDirectory(),
                       platform::environmentVariable("PATH"), platform::isExecutableFile);
  if (git.empty()) return {};
  return GitRootOfProgram(git);
}

bool RunShellCommand(const std::string& folder, const std::string& command, std::string& output,
                     std::chrono::milliseconds timeout) {
  output.clear();
  platform::ProcessSpec spec;
  spec.program = ShellPathOfGitRoot(FindGitRoot());
  spec.arguments = {"--login", "-c", command};
  spec.commandLine = ShellCommandLine(spec.program, command);
  spec.workingDirectory = folder;
  spec.environment = NonInteractiveGitEnvironment(platform::environmentVariable);
  platform::CapturedRun run = platform::runCaptured(spec, timeout);
  output = std::move(run.output);
  return run.started && run.exited && run.exitStatus == 0;
}

void RunDetached(const std::string& program, const std::vector<std::string>& arguments) {
  platform::ProcessSpec spec;
  spec.program = program;
  spec.arguments = arguments;
  std::string error;
  if (!platform::startDetached(spec, &error))
    throw EProcessError("Cannot start \"" + program + "\": " + error);
}
