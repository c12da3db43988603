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

// Runs command through the git installation's login shell ("--login", "-c",
// command) in folder (empty: the daemon's working directory) with git's
// non-interactive settings, standard error joined into standard output.
// output receives every byte read. True when the shell ran to its end with
// exit status 0; false when it could not be started, failed, or did not end
// within timeout (it is then killed together with its child processes).
bool RunShellCommand(const std::string& folder, const std::string& command, std::string& output,
                     std::chrono::milliseconds timeout = DefaultShellCommandTimeout);

// Starts program with the given arguments (no shell involved), detached from
// the daemon, and returns at once. Throws EProcessError when the program
// cannot be started.
void RunDetached(const std::string& program, const std::vector<std::string>& arguments);
