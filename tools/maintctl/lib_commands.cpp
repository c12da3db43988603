// maintctl lib: the software library and the signatures of its builds.
#include "cli_args.h"
#include "command_groups.h"

namespace maintctl {

int RunLibCommand(const std::vector<std::string>& args) {
  const std::string sub = args.empty() ? std::string() : args[0];
  if (sub == "keygen") return RunLibKeygen(args);
  if (sub == "sign") return RunLibSign(args);
  throw UsageError(sub.empty() ? "missing subcommand" : "unknown subcommand \"" + sub + "\"");
}

}  // namespace maintctl
