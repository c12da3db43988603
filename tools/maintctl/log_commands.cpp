// maintctl log: the backup log, one rendered line per record.
#include <cstdio>
#include <string_view>

#include "cli_args.h"
#include "command_groups.h"
#include "dm_localdb/dm_localdb.h"
#include "platform/console.h"

namespace maintctl {

int RunLogCommand(const std::vector<std::string>& argv) {
  const CliArgs args(argv, {"data-dir"});
  args.ExpectPositional(0, "");
  const auto db = OpenStore(args);
  // A log of thousands of lines leaves in writes of 64 KiB, a pipe's
  // capacity, instead of one per line; each piece ends with a whole line.
  constexpr size_t kPiece = 1 << 16;
  std::string piece;
  bool written = true;
  db->ReadLog([&](std::string_view line) {
    piece.append(line).push_back('\n');
    if (piece.size() >= kPiece) {
      written = platform::writeText(stdout, piece) && written;
      piece.clear();
    }
  });
  written = platform::writeText(stdout, piece) && written;
  return written && std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

}  // namespace maintctl
