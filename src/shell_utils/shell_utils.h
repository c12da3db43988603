#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

// A program could not be started by RunDetached.
class EProcessError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The bound after which a shell command is ended as failed.
inline constexpr std::chrono::milliseconds DefaultShellCommandTimeout = std::chrono::minutes(30);

// The folder of the git installation (the parent of the folder holding the
// git program found on the search path), with a trailing delimiter; "" when
// git is not found.
std::string FindGitRoot();

// What a command's output holds when no login shell was found: git is not on
// the search path (or its installation has no bin\bash), so nothing is run.
inline constexpr const char* NoLoginShellText =
    "找不到git：PATH中没有git程序（或其安装目录下没有bin/bash），无法执行备份命令";

// Runs command through the git installation's login shell ("--login", "-c",
// command) in folder (empty: the daemon's working directory) with git's
// non-interactive settings, standard error joined into standard output.
// output receives every byte read. True when the shell ran to its end with
// exit status 0; false when no shell was found (output NoLoginShellText),
// when it could not be started, failed, or did not end
// within timeout (it is then killed together with its child processes).
bool RunShellCommand(const std::string& folder, const std::string& command, std::string& output,
                     std::chrono::milliseconds timeout = DefaultShellCommandTimeout);

// How many RunShellCommand calls of this process are running now.
int RunningShellCommands();
// How many commands of this process were ended before their end so far (by
// their time bound or by EndShellCommands): their programs may have left
// work half done.
unsigned long long ShellCommandsCutShort();
// Ends every shell command running now as if its time bound had passed (the
// session is ending); each returns false with what it had read.
void EndShellCommands();

// Starts program with the given arguments (no shell involved), detached from
// the daemon, and returns at once. Throws EProcessError when the program
// cannot be started.
void RunDetached(const std::string& program, const std::vector<std::string>& arguments);
