// maintctl status: the health of the backup plans, for people and for
// monitoring. Reads the tables the daemon keeps and writes nothing.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "app_cfg/app_cfg.h"
#include "bkup_plan/bkup_plan.h"
#include "bkup_plan/plan_health.h"
#include "cli_args.h"
#include "command_groups.h"
#include "dm_localdb/dm_localdb.h"
#include "platform/file_ops.h"
#include "platform/paths.h"

namespace maintctl {

namespace {

std::string dataDirOf(const CliArgs& args) {
  if (!args.Has("data-dir")) return platform::joinPath(AppConfigDir(), "data");
  if (args.Required("data-dir").empty()) throw UsageError("--data-dir needs a folder");
  return args.Required("data-dir");
}

int exitStatus(const THealthReport& report) {
  if (report.plans.empty()) return StatusNoPlan;
  for (const TPlanHealth& plan : report.plans)
    if (!plan.folderError.empty()) return StatusUnreadable;
  return IsHealthAlarm(report.overall) ? StatusAlarm : StatusAllOk;
}

std::string jsonText(const TBkupPlans& plans, const THealthReport& report) {
  nlohmann::ordered_json document;
  document["state"] = plans.Count() == 0 ? "no plan" : HealthStateNames[report.overall];
  document["plans"] = nlohmann::ordered_json::array();
  for (int i = 0; i < plans.Count(); ++i) {
    const TBkupPlan& plan = plans.Items(i);
    const TPlanHealth& health = report.plans[static_cast<size_t>(i)];
    nlohmann::ordered_json item;
    item["user_name"] = plan.user_name;
    item["state"] = HealthStateNames[health.state];
    item["bkup_time"] = FormatDateTime("hh:nn", plan.bkup_time);
    item["last_exec_time"] =
        plan.last_exec_result == erNotExecuted
            ? nlohmann::ordered_json()
            : nlohmann::ordered_json(FormatDateTime("yyyy-mm-dd hh:nn:ss", plan.last_exec_time));
    item["last_exec_result"] = plan.ResultText();
    item["bkup_path"] = plan.bkup_path;
    if (!health.folderError.empty()) item["folder_error"] = health.folderError;
    document["plans"].push_back(std::move(item));
  }
  return document.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string lineText(const TBkupPlans& plans, const THealthReport& report) {
  if (plans.Count() == 0) return "no backup plan\n";
  std::string out;
  for (int i = 0; i < plans.Count(); ++i) {
    const TBkupPlan& plan = plans.Items(i);
    out += plan.user_name + '\t' + std::string(HealthStateNames[report.plans[static_cast<size_t>(i)].state]) +
           '\t' + plan.LastExecTimeText() + '\t' + plan.ResultText() + '\t' + plan.bkup_path + '\n';
  }
  return out;
}

}  // namespace

int RunStatusCommand(const std::vector<std::string>& argv) {
  const CliArgs args(argv, {"data-dir"}, {"json"});
  args.ExpectPositional(0, "");
  const std::string dataDir = dataDirOf(args);

  // A data folder that was never made holds no plan; one that cannot be
  // looked at is an error (thrown to the caller with its reason).
  bool isFolder = false;
  std::string error;
  if (!platform::probeDirectory(dataDir, isFolder, &error))
    throw std::runtime_error("cannot read the data folder \"" + dataDir + "\": " + error);
  const auto store = TdmLocalDB::ReadOnly(dataDir);
  std::unique_ptr<TBkupPlans> plans;
  try {
    if (isFolder) plans = std::make_unique<TBkupPlans>(*store);
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot read the backup plans in \"" + dataDir + "\": " + e.what());
  }
  if (!plans) {
    const std::string none = "no backup plan (no data folder \"" + dataDir + "\")\n";
    std::fwrite(none.data(), 1, none.size(), args.Has("json") ? stderr : stdout);
    if (args.Has("json")) std::fputs("{\"state\": \"no plan\", \"plans\": []}\n", stdout);
    return StatusNoPlan;
  }
  const THealthReport report = CheckPlansHealth(*plans, NowLocal());

  const std::string text = args.Has("json") ? jsonText(*plans, report) : lineText(*plans, report);
  std::fwrite(text.data(), 1, text.size(), stdout);
  for (const TPlanHealth& plan : report.plans)
    if (!plan.folderError.empty()) std::fprintf(stderr, "maintctl: %s\n", plan.folderError.c_str());
  if (std::fflush(stdout) != 0) throw std::runtime_error("cannot write the status");
  return exitStatus(report);
}

}  // namespace maintctl
