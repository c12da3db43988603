// maintctl upgrade status | rollback: an upgrade that swap_launcher put in
// place and the new build has not confirmed, and undoing it.
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "cli_args.h"
#include "command_groups.h"
#include "dm_localdb/dm_localdb.h"
#include "platform/console.h"
#include "platform/file_ops.h"
#include "self_upgrade/pending_upgrade.h"
#include "swap.h"

namespace maintctl {

namespace {

// Flushes and checks, so that an answer that could not be written ends as an error and not as a
// normal exit status.
void print(const std::string& text) {
  if (!platform::writeText(stdout, text) || std::fflush(stdout) != 0)
    throw std::runtime_error("cannot write the answer");
}

}  // namespace

int RunUpgradeCommand(const std::vector<std::string>& argv) {
  const CliArgs args(argv, {"data-dir"});
  if (args.Positional().empty()) throw UsageError("missing subcommand");
  args.ExpectPositional(1, "subcommand");
  const std::string& command = args.Positional()[0];
  // Only the folder's path is needed; it is copied out of the store, which the rest of the command
  // does not use.
  const std::string dataDir = OpenStore(args)->DataDir();
  if (command == "status") {
    const std::optional<TPendingUpgrade> pending = ReadPendingUpgrade(dataDir);
    if (!pending) {
      print("none\n");
      return 0;
    }
    print("unconfirmed\t" + pending->version + "\nprogram\t" + pending->program + "\nold\t" +
          pending->oldProgram + (platform::fileExists(pending->oldProgram) ? "\tkept" : "\tmissing") +
          "\nswap_launcher\t" + (SwapInProgress(pending->program) ? "running" : "not running") + "\n");
    // A status other than 0 lets a script notice an unconfirmed upgrade without parsing the text.
    return 1;
  }
  if (command == "rollback") {
    // The empty second argument makes the undo look for the daemon's lock in the user's temporary
    // folder. A refusal becomes an exception; an old program that was put back but did not start
    // still counts as done, and the message ends in "not started".
    const UndoResult result = UndoPendingUpgrade(dataDir, {});
    if (!result.done) throw std::runtime_error(result.message);
    print(result.message + "\n");
    return 0;
  }
  throw UsageError("unknown subcommand \"" + command + "\"");
}

}  // namespace maintctl
