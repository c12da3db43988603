// maintctl log: the backup log, one rendered line per record.
#include <cstdio>
#include <string_view>

#include "cli_args.h"
#include "command_groups.h"
#include "dm_localdb/dm_localdb.h"

namespace maintctl {

int RunLogCommand(const std::vector<std::string>& argv) {
  const CliArgs args(argv, {"data-dir"});
  args.ExpectPositional(0, "");
  const auto db = OpenStore(args);
  // A log of thousands of lines leaves in writes of 64 KiB, a pipe's
  // capacity, instead of one per 4 KiB; the buffer lives as long as the
  // standard output it serves.
  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  db->ReadLog([](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
  });
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

}  // namespace maintctl
