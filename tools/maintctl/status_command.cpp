// maintctl status: the health of the backup plans, with the first line of
// each failed plan's last error, and whether the user's daemon runs, for
// people and for monitoring. Reads the tables the daemon keeps and writes
// nothing; takes no lock.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "bkup_plan/bkup_plan.h"
#include "bkup_plan/failure_notices.h"
#include "bkup_plan/plan_health.h"
#include "cli_args.h"
#include "command_groups.h"
#include "dm_localdb/dm_localdb.h"
#include "platform/console.h"
#include "platform/file_ops.h"
#include "platform/paths.h"
#include "single_instance/instance_probe.h"

namespace maintctl {

namespace {

// Whether this user's daemon runs, told by its single-instance lock (looked
// at, never taken): "running", "not running" or "unknown" (error says why).
std::string daemonState(std::string& error) {
  // The daemon beside this tool has this tool's extension (".exe" on Windows).
  const std::string self = platform::fileNameOf(platform::executablePath());
  // The extension is cut from the last dot of this tool's own file name: "maintctl.exe" makes the
  // daemon "maintd.exe", and a name without a dot gives plain "maintd".
  const size_t dot = self.rfind('.');
  const std::string daemon = "maintd" + (dot == std::string::npos ? std::string() : self.substr(dot));
  switch (ProbeRunningInstance(daemon, {}, &error)) {
    case platform::HoldState::Held:
      return "running";
    case platform::HoldState::Free:
      return "not running";
    case platform::HoldState::Unknown:
      break;
  }
  return "unknown";
}

// The first line of the last error of each failed plan's last run, by plan.
std::vector<std::string> failureReasons(const TdmLocalDB& store, const TBkupPlans& plans,
                                        const THealthReport& report) {
  // One entry for each plan, at the plan's own index. Plans that did not fail keep an empty text,
  // so callers can index this list with the same number as plans and report.plans.
  std::vector<std::string> reasons(static_cast<size_t>(plans.Count()));
  for (int i = 0; i < plans.Count(); ++i) {
    if (report.plans[static_cast<size_t>(i)].state != hsFailed) continue;
    const TBkupPlan& plan = plans.Items(i);
    // Caught inside the loop: when the log cannot be read for one plan, the explanation becomes
    // that plan's reason and the remaining plans are still reported.
    try {
      reasons[static_cast<size_t>(i)] = FailureReason(store, plan.user_name, plan.last_exec_time);
    } catch (const std::exception& e) {
      reasons[static_cast<size_t>(i)] = std::string("(the log cannot be read: ") + e.what() + ")";
    }
  }
  return reasons;
}

// The order of the tests sets which status wins. A folder error outranks an alarm: with one failed
// plan and another whose folder has an error, the result is StatusUnreadable, not StatusAlarm.
int exitStatus(const THealthReport& report) {
  if (report.plans.empty()) return StatusNoPlan;
  for (const TPlanHealth& plan : report.plans)
    if (!plan.folderError.empty()) return StatusUnreadable;
  return IsHealthAlarm(report.overall) ? StatusAlarm : StatusAllOk;
}

// Builds the --json form. ordered_json writes the keys in the order they are assigned here. The
// keys daemon_error, last_error and folder_error are left out when they do not apply, so a reader
// has to test for them.
std::string jsonText(const TBkupPlans& plans, const THealthReport& report,
                     const std::vector<std::string>& reasons, const std::string& daemon,
                     const std::string& daemonError) {
  nlohmann::ordered_json document;
  // Without plans the overall state is not looked up; the fixed text "no plan" matches what
  // RunStatusCommand writes when there is no data folder.
  document["state"] = plans.Count() == 0 ? "no plan" : HealthStateNames[report.overall];
  document["daemon"] = daemon;
  if (!daemonError.empty()) document["daemon_error"] = daemonError;
  document["plans"] = nlohmann::ordered_json::array();
  for (int i = 0; i < plans.Count(); ++i) {
    const TBkupPlan& plan = plans.Items(i);
    const TPlanHealth& health = report.plans[static_cast<size_t>(i)];
    nlohmann::ordered_json item;
    item["user_name"] = plan.user_name;
    item["state"] = HealthStateNames[health.state];
    item["bkup_time"] = FormatDateTime("hh:nn", plan.bkup_time);
    // A default-constructed JSON value is null, so a plan that has never run shows null here
    // instead of a formatted date that means nothing.
    item["last_exec_time"] =
        plan.last_exec_result == erNotExecuted
            ? nlohmann::ordered_json()
            : nlohmann::ordered_json(FormatDateTime("yyyy-mm-dd hh:nn:ss", plan.last_exec_time));
    item["last_exec_result"] = plan.ResultText();
    item["bkup_path"] = plan.bkup_path;
    if (health.state == hsFailed) item["last_error"] = reasons[static_cast<size_t>(i)];
    if (!health.folderError.empty()) item["folder_error"] = health.folderError;
    document["plans"].push_back(std::move(item));
  }
  // Indents by one space and escapes everything outside ASCII. The replace handler matters because
  // paths and error texts may hold bytes that are not valid UTF-8: the default handler would throw
  // and lose the whole report, this one writes a replacement character.
  return document.dump(1, ' ', true, nlohmann::json::error_handler_t::replace) + "\n";
}

// The last line of the text form.
std::string daemonLine(const std::string& daemon, const std::string& daemonError) {
  return "daemon\t" + daemon + (daemonError.empty() ? "" : "\t" + daemonError) + "\n";
}

// Builds the tab-separated form, one line for each plan. A failed plan has a sixth column with its
// reason, the others end after bkup_path. Folder errors are not part of this text;
// RunStatusCommand sends them to stderr.
std::string lineText(const TBkupPlans& plans, const THealthReport& report,
                     const std::vector<std::string>& reasons, const std::string& daemon,
                     const std::string& daemonError) {
  std::string out = plans.Count() == 0 ? "no backup plan\n" : "";
  for (int i = 0; i < plans.Count(); ++i) {
    const TBkupPlan& plan = plans.Items(i);
    const THealthState state = report.plans[static_cast<size_t>(i)].state;
    out += plan.user_name + '\t' + std::string(HealthStateNames[state]) + '\t' + plan.LastExecTimeText() +
           '\t' + plan.ResultText() + '\t' + plan.bkup_path;
    if (state == hsFailed) out += '\t' + reasons[static_cast<size_t>(i)];
    out += '\n';
  }
  return out + daemonLine(daemon, daemonError);
}

}  // namespace

// Gathers everything first (plans, daemon state, health, reasons), then writes the answer in one
// piece and turns the report into the exit status. Errors that prevent an answer leave as
// exceptions instead of a status.
int RunStatusCommand(const std::vector<std::string>& argv) {
  const CliArgs args(argv, {"data-dir"}, {"json"});
  args.ExpectPositional(0, "");
  const std::string dataDir = DataDirArgument(args);

  // A data folder that was never made holds no plan; one that cannot be
  // looked at is an error (thrown to the caller with its reason).
  bool isFolder = false;
  std::string error;
  if (!platform::probeDirectory(dataDir, isFolder, &error))
    throw std::runtime_error("cannot read the data folder \"" + dataDir + "\": " + error);
  // Declared before plans, so the store is destroyed after the plans that were built from it.
  const auto store = TdmLocalDB::ReadOnly(dataDir);
  std::unique_ptr<TBkupPlans> plans;
  try {
    // plans stays null when there is no data folder. The test below relies on that to tell this
    // case from a folder that exists but holds no plans.
    if (isFolder) plans = std::make_unique<TBkupPlans>(*store);
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot read the backup plans in \"" + dataDir + "\": " + e.what());
  }
  std::string daemonError;
  // Asked before the branch on plans, since the answer names the daemon's state in both cases.
  const std::string daemon = daemonState(daemonError);
  if (!plans) {
    const std::string none = "no backup plan (no data folder \"" + dataDir + "\")\n";
    // With --json the sentence goes to stderr, so that stdout carries nothing but the JSON
    // document and can be parsed as it is.
    platform::writeText(args.Has("json") ? stderr : stdout, none);
    nlohmann::ordered_json document;
    document["state"] = "no plan";
    document["daemon"] = daemon;
    if (!daemonError.empty()) document["daemon_error"] = daemonError;
    document["plans"] = nlohmann::ordered_json::array();
    const std::string rest =
        args.Has("json") ? document.dump(1, ' ', true, nlohmann::json::error_handler_t::replace) + "\n"
                         : daemonLine(daemon, daemonError);
    platform::writeText(stdout, rest);
    return StatusNoPlan;
  }
  // The time is read once, so all plans are judged against the same moment.
  const THealthReport report = CheckPlansHealth(*plans, NowLocal());
  const std::vector<std::string> reasons = failureReasons(*store, *plans, report);

  const std::string text = args.Has("json") ? jsonText(*plans, report, reasons, daemon, daemonError)
                                            : lineText(*plans, report, reasons, daemon, daemonError);
  // The result is kept rather than acted on at once: the folder errors still reach stderr when
  // stdout cannot be written.
  const bool written = platform::writeText(stdout, text);
  for (const TPlanHealth& plan : report.plans)
    if (!plan.folderError.empty()) platform::writeText(stderr, "maintctl: " + plan.folderError + "\n");
  // Buffered output may fail only when it is flushed, for example on a full disk. Without this
  // check the command could return StatusAllOk for a report nobody received.
  if (!written || std::fflush(stdout) != 0) throw std::runtime_error("cannot write the status");
  return exitStatus(report);
}

}  // namespace maintctl
