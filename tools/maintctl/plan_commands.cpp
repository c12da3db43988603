// maintctl plan add | remove | list: the backup plans of the user's store.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "app_def/app_def.h"
#include "bkup_plan/bkup_plan.h"
#include "bkup_plan/plan_health.h"
#include "cli_args.h"
#include "command_groups.h"
#include "dm_localdb/dm_localdb.h"
#include "dm_localdb/table_errors.h"
#include "platform/console.h"
#include "shell_utils/shell_utils.h"
#include "table_json.h"

namespace maintctl {

namespace {

std::string firstLine(const std::string& text) {
  const size_t end = text.find_first_of("\r\n");
  return end == std::string::npos ? text : text.substr(0, end);
}

// The declared size of a text field of the table as opened.
size_t textSize(const TMemTable& table, const std::string& name) {
  for (const TFieldDef& def : table.FieldDefs()) {
    if (def.name == name) return static_cast<size_t>(def.size);
  }
  throw std::runtime_error("Field not found : \"" + name + "\"");
}

// The folder as an absolute path: the daemon runs in another directory.
std::string absoluteFolder(const std::string& typed) {
  std::filesystem::path path(std::u8string(typed.begin(), typed.end()));
  path = std::filesystem::absolute(path).lexically_normal();
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();  // no trailing separator
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// What would keep the plan's runs from backing up, told as warnings: the
// plan is stored all the same (the folder may be made ready later).
void warnAboutFolder(const std::string& folder) {
  const auto warn = [](const std::string& text) {
    platform::writeText(stderr, "maintctl: warning: " + text + "\n");
  };
  const TFolderCheck check = ProbeFolder(folder);
  if (!check.error.empty()) {
    warn(check.error);
    return;
  }
  if (!check.exists) {
    warn("folder \"" + folder + "\" does not exist; the plan stays disabled until it does");
    return;
  }
  // Through the runner the plans use: the same git, in its fixed language.
  constexpr auto kGitWait = std::chrono::seconds(30);
  std::string output;
  if (!RunShellCommand(folder, "git rev-parse --is-inside-work-tree", output, kGitWait) ||
      output.rfind("true", 0) != 0) {
    warn("folder \"" + folder + "\" is not a git working copy; its runs will fail: " + firstLine(output));
    return;
  }
  if (!RunShellCommand(folder, "git rev-parse --abbrev-ref --symbolic-full-name \"@{u}\"", output, kGitWait))
    warn("the branch of \"" + folder + "\" has no upstream branch; its runs will fail until it has one " +
         "(git push -u REMOTE BRANCH once): " + firstLine(output));
}

int add(const CliArgs& args) {
  const std::string& user = args.Required("user");
  const std::string& timeText = args.Required("time");
  if (user.empty()) throw UsageError("--user must not be empty");
  if (args.Required("path").empty()) throw UsageError("--path must not be empty");
  const std::string path = absoluteFolder(args.Required("path"));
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
  // One plan per user: the store checks the name while it writes the table,
  // which reads the plans once instead of twice.
  plans->SetUniqueText("user_name");
  plans->AppendNamed({{"user_name", user}, {"bkup_time", *time}, {"bkup_path", path}});
  try {
    db->SaveAndCloseTable(*plans);
  } catch (const EDuplicateKey&) {
    throw std::runtime_error("user \"" + user + "\" has a plan already; remove it first");
  }
  const std::string added = "added\t" + user + '\t' + FormatDateTime("hh:nn:ss", *time) + '\t' + path + '\n';
  if (!platform::writeText(stdout, added) || std::fflush(stdout) != 0)
    throw std::runtime_error("cannot write the answer");
  warnAboutFolder(path);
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
  return platform::writeText(stdout, out) && std::fflush(stdout) == 0 ? 0 : 1;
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
