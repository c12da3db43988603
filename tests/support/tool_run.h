#pragma once

// Runs a command-line tool of this project through /bin/sh and collects its
// exit status and output (POSIX only).
#include <sys/wait.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace testsupport {

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string shellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The tool reads input on its standard input, or nothing (/dev/null).
inline ToolRun runTool(const std::string& program, const std::vector<std::string>& args,
                       const std::optional<std::string>& input = std::nullopt) {
  const TempDir io;
  std::string command = shellQuote(program);
  for (const auto& a : args) command += " " + shellQuote(a);
  if (input) writeFile(io.file("in"), *input);
  command += " <" + (input ? shellQuote(io.file("in")) : std::string("/dev/null"));
  command += " >" + shellQuote(io.file("out")) + " 2>" + shellQuote(io.file("err"));
  const int raw = std::system(command.c_str());
  ToolRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = readFile(io.file("out"));
  run.err = readFile(io.file("err"));
  return run;
}

}  // namespace testsupport
