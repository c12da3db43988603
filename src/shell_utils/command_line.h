#pragma once

#include <string>
#include <string_view>

// The command line with which the shell is started where a program receives
// one command line (Windows): the shell's path in double quotes, "--login",
// "-c", and the command enclosed in double quotes with every double quote
// inside it doubled. The shell's own parsing turns that argument back into
// the command text.
std::string QuoteShellCommandArgument(std::string_view command);
std::string ShellCommandLine(std::string_view shell, std::string_view command);
