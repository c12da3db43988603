/*
 * Holds the table that ties the first word of the command line to a handler, its usage text and
 * the exit status for a handler that throws. main walks it both to dispatch a command and to print
 * the usage, so one entry here serves both. Entries without a fourth value keep the default
 * errorStatus of 1; status and fleet give StatusUnreadable instead, because 1 already means an
 * alarm there.
 */
#include "command_groups.h"

namespace maintctl {

const std::vector<CommandGroup>& CommandGroups() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The usage lists the groups in this order.
  static const std::vector<CommandGroup> groups = {
      {"table",
       "maintctl table dump FILE\n"
       "maintctl table load FILE < document.json",
       RunTableCommand},
      {"plan",
       "maintctl plan add --user NAME --time HH:MM[:SS] --path DIR [--data-dir DIR]\n"
       "maintctl plan remove --user NAME [--data-dir DIR]\n"
       "maintctl plan list [--data-dir DIR]",
       RunPlanCommand},
      {"log", "maintctl log [--data-dir DIR]", RunLogCommand},
      {"ipc",
       "maintctl ipc send TEXT [--channel-dir DIR]\n"
       "maintctl ipc reply-server [--count N] [--channel-dir DIR]",
       RunIpcCommand},
      {"status", "maintctl status [--json] [--data-dir DIR]", RunStatusCommand, StatusUnreadable},
      {"lib",
       "maintctl lib newest TITLE PLATFORM [--data-dir DIR]\n"
       "maintctl lib publish --title T --platform P --version V [--version-num N] FILE [--data-dir DIR]\n"
       "maintctl lib fetch DIR TITLE PLATFORM [--data-dir DIR]\n"
       "maintctl lib keygen SECRET_FILE\n"
       "maintctl lib sign SECRET_FILE FILE --title T --platform P --version V [--version-num N]",
       RunLibCommand},
      {"fleet",
       "maintctl fleet status [--json] [--silent-hours H] [--data-dir DIR]\n"
       "maintctl fleet report --html FILE [--silent-hours H] [--data-dir DIR]",
       RunFleetCommand, StatusUnreadable},
      {"autostart", "maintctl autostart enable|disable|status", RunAutostartCommand},
      {"upgrade", "maintctl upgrade status|rollback [--data-dir DIR]", RunUpgradeCommand},
  };
  return groups;
}

}  // namespace maintctl
