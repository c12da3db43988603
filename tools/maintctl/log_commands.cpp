// maintctl log: the backup log, one rendered line per record.
#include <cstdio>

#include "cli_args.h"
#include "command_groups.h"
#include "dm_localdb/dm_localdb.h"

namespace maintctl {

int RunLogCommand(const std::vector<std::string>& argv) {
  const CliArgs args(argv, {"data-dir"});
  args.ExpectPositional(0, "");
  const auto db = OpenStore(args);
  std::vector<std::string> lines;
  db->ReadLog(lines);
  for (const std::string& line : lines) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace maintctl
