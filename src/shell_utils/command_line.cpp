/*
 * Builds the single-string form of a shell call; only quotes inside the command are doubled, the
 * shell's path goes in unchanged.
 */
#include "shell_utils/command_line.h"

std::string QuoteShellCommandArgument(std::string_view command) {
  std::string quoted = "\"";
  for (char c : command) {
    // The command echo "a" comes out as "echo ""a""".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string ShellCommandLine(std::string_view shell, std::string_view command) {
  std::string line = "\"";
  line.append(shell);
  line.append("\" --login -c ");
  line.append(QuoteShellCommandArgument(command));
  return line;
}
