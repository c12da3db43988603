/*
 * Runs shell commands with captured output and starts other programs detached, leaving the process
 * work to the platform layer. Each RunShellCommand call looks up the shell, fills a request, waits
 * for the run and turns its result into a bool and a text. Two atomic counters shared by the whole
 * process record these runs, so other threads can ask about them without a lock.
 */
#include "shell_utils/shell_utils.h"

#include <atomic>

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

namespace {

std::atomic<int> runningCommands{0};
std::atomic<unsigned long long> cutShortCommands{0};

// Looked up anew for every command, like the git installation.
std::string FindLoginShell() {
  return ChooseLoginShell(FindGitRoot(), platform::loginShellFallback(), platform::executableSearchRule(),
                          platform::currentDirectory(), platform::environmentVariable("PATH"),
                          platform::isExecutableFile);
}

}  // namespace

bool RunShellCommand(const std::string& folder, const std::string& command, std::string& output,
                     std::chrono::milliseconds timeout) {
  output.clear();
  platform::ProcessRequest request;
  request.program = FindLoginShell();
  if (request.program.empty()) {
    output = NoLoginShellText;
    return false;
  }
  // The same call is given in both forms, as a list of arguments and as one quoted line for a
  // platform where a program receives a single command line.
  request.arguments = {"--login", "-c", command};
  request.commandLine = ShellCommandLine(request.program, command);
  request.workingDirectory = folder;
  request.environment = GitCommandEnvironment(platform::environmentVariable);
  ++runningCommands;
  platform::CapturedRun run = platform::runCaptured(request, timeout);
  // Counted before the running count drops, so a thread that sees no command running and then
  // reads the cut-short count does not miss this one.
  if (run.timedOut) ++cutShortCommands;
  --runningCommands;
  // A shell that cannot be started leaves the reason instead of an empty
  // text: it ends up in the plan's failure record.
  output =
      run.started ? std::move(run.output) : "Cannot start \"" + request.program + "\": " + run.startError;
  // The exit status counts only for a shell that started and ended by itself; the move above took
  // only the text, so these fields are still valid.
  return run.started && run.exited && run.exitStatus == 0;
}

int RunningShellCommands() {
  return runningCommands;
}

unsigned long long ShellCommandsCutShort() {
  return cutShortCommands;
}

// Leaves both counters alone: each RunShellCommand call updates them itself once its run returns.
void EndShellCommands() {
  platform::endCapturedRuns();
}

void RunDetached(const std::string& program, const std::vector<std::string>& arguments) {
  platform::ProcessRequest request;
  request.program = program;
  request.arguments = arguments;
  std::string error;
  if (!platform::startDetached(request, &error))
    throw EProcessError("Cannot start \"" + program + "\": " + error);
}
