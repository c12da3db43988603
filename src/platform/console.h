#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// The text a command-line tool takes and gives: its arguments and what it
// writes to its standard output and error, in UTF-8 (the core's text)
// whatever code pages the system uses.
namespace platform {

// The program's arguments, its own name first. POSIX: argv as main got it.
// Windows: argc and argv are ignored; the arguments come from the process's
// UTF-16 command line, so Chinese names and folders arrive whole on every
// Windows version, whatever the ANSI code page (argv holds UTF-8 only where
// the system honours the UTF-8 code page of the tools' manifest).
std::vector<std::string> commandLineArguments(int argc, char** argv);

// Writes UTF-8 text to stream (stdout or stderr). Windows: a console gets
// the characters (WriteConsoleW), so a code-page-936 console shows 张三, not
// the bytes read as GBK; a pipe or file gets the UTF-8 bytes. POSIX: the
// bytes. Returns false when the text could not be written.
bool writeText(std::FILE* stream, std::string_view text);

}  // namespace platform
