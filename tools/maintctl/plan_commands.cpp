// maintctl plan add | remove | list: the backup plans of the user's store.
#include <cstdio>
#include <stdexcept>

#include "app_def/app_def.h"
#include "bkup_plan/bkup_plan.h"
#include "cli_args.h"
#include "command_groups.h"
#include "dm_localdb/dm_localdb.h"
#include "table_json.h"

namespace maintctl {

namespace {

// The declared size of a text field of the table as opened.
size_t textSize(const TMemTable& table, const std::string& name) {
  for (const TFieldDef& def : table.FieldDefs()) {
    if (def.name == name) return static_cast<size_t>(def.size);
  }
  throw std::runtime_error("Field not found : \"" + name + "\"");
}

int add(const CliArgs& args) {
  const std::string& user = args.Required("user");
  const std::string& timeText = args.Required("time");
  const std::string& path = args.Required("path");
  if (user.empty()) throw UsageError("--user must not be empty");
  if (path.empty()) throw UsageError("--path must not be empty");
  const auto time = ParseTimeOfDay(timeText, false);
  if (!time)
    throw UsageError("invalid time \"" + timeText + "\" (expected HH:MM or HH:MM:SS, 00:00 to 23:59:59)");

  const auto db = OpenStore(args);
  auto plans = db->PlanTable();
  db->OpenTableForUpdate(*plans);
  if (user.size() > textSize(*plans, "user_name")) {
    throw std::runtime_error("user name longer than " + std::to_string(textSize(*plans, "user_name")) +
                             " bytes");
  }
  if (path.size() > textSize(*plans, "bkup_path")) {
    throw std::runtime_error("folder longer than " + std::to_string(textSize(*plans, "bkup_path")) +
                             " bytes");
  }
  for (plans->First(); !plans->Eof(); plans->Next()) {
    if (plans->FieldAsString("user_name") == user) {
      throw std::runtime_error("user \"" + user + "\" has a plan already; remove it first");
    }
  }
  plans->AppendNamed({{"user_name", user}, {"bkup_time", *time}, {"bkup_path", path}});
  db->SaveAndCloseTable(*plans);
  return 0;
}

int remove(const CliArgs& args) {
  const std::string& user = args.Required("user");
  const auto db = OpenStore(args);
  auto plans = db->PlanTable();
  db->OpenTableForUpdate(*plans);
  size_t removed = 0;
  for (plans->First(); !plans->Eof();) {
    if (plans->FieldAsString("user_name") == user) {
      plans->Delete();
      ++removed;
    } else {
      plans->Next();
    }
  }
  if (removed == 0) throw std::runtime_error("user \"" + user + "\" has no plan");
  db->SaveAndCloseTable(*plans);
  return 0;
}

// The plans joined with their results by the daemon's own rule, shown as
// the window's plan grid shows them.
int list(const CliArgs& args) {
  const auto db = OpenStore(args);
  const TBkupPlans plans(*db);
  std::string out;
  for (int i = 0; i < plans.Count(); ++i) {
    const TBkupPlan& plan = plans.Items(i);
    out += plan.user_name + '\t' + FormatDateTime("hh:nn", plan.bkup_time) + '\t' + plan.LastExecTimeText() +
           '\t' + plan.ResultText() + '\t' + plan.bkup_path + '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int RunPlanCommand(const std::vector<std::string>& argv) {
  const CliArgs args(argv, {"user", "time", "path", "data-dir"});
  if (args.Positional().empty()) throw UsageError("missing subcommand");
  const std::string& command = args.Positional()[0];
  args.ExpectPositional(1, "subcommand");
  auto refuse = [&](std::initializer_list<const char*> names) {
    for (const char* name : names) {
      if (args.Has(name)) throw UsageError("plan " + command + " takes no --" + name);
    }
  };
  if (command == "add") return add(args);
  if (command == "remove") {
    refuse({"time", "path"});
    return remove(args);
  }
  if (command == "list") {
    refuse({"user", "time", "path"});
    return list(args);
  }
  throw UsageError("unknown subcommand \"" + command + "\"");
}

}  // namespace maintctl
