// maintctl fleet: the fleet report table for administrators, through the
// settings file of "maintctl lib" (an account that may read the table).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "cli_args.h"
#include "command_groups.h"
#include "dm_upgrader/dm_upgrader.h"
#include "dm_upgrader/sql_connection.h"
#include "fleet_report/fleet_page.h"
#include "fleet_report/fleet_summary.h"
#include "fleet_report/fleet_table.h"
#include "lib_commands.h"
#include "platform/console.h"
#include "platform/file_ops.h"
#include "platform/paths.h"

namespace maintctl {

namespace {

// Returns the default when the option is absent. Otherwise the whole text must be a number: for
// "48h" stol reads 2 of 3 characters, so the value is refused instead of being cut to 48.
double silentHoursOf(const CliArgs& args) {
  if (!args.Has("silent-hours")) return DefaultSilentHours;
  const std::string& text = args.Required("silent-hours");
  size_t used = 0;
  long hours = 0;
  try {
    hours = std::stol(text, &used);
  } catch (const std::exception&) {
    // stol throws for text without a number and for one too large for a long; both end in the
    // usage error below.
    used = 0;
  }
  if (used == 0 || used != text.size() || hours < 1 || hours > 100000)
    throw UsageError("--silent-hours needs a whole number of hours from 1 to 100000");
  return static_cast<double>(hours);
}

// Reads the whole table once and condenses it; status and report both build on this result. The
// library is declared before the connection, so the connection is destroyed first.
TFleetSummary readSummary(const CliArgs& args) {
  const auto library = OpenLibrary(args);
  const auto connection = library->OpenConnection();
  return SummarizeFleet(ReadFleetTable(*connection), silentHoursOf(args));
}

// Rebuilds the time by position: characters 0 to 9 are the date and 11 to 15 the time, so
// "2024-05-06 07:08 UTC" becomes "2024-05-06T07:08Z". This depends on the layout FleetTimeText
// returns; a text shorter than 11 characters would make substr throw.
std::string isoTime(int64_t unixSeconds) {
  std::string text = FleetTimeText(unixSeconds);  // "yyyy-mm-dd hh:nn UTC"
  return text.substr(0, 10) + "T" + text.substr(11, 5) + "Z";
}

// Whole hours, rounded down: 7199 seconds give "1". The reference is the summary's serverNow, so
// the clock of this machine plays no part.
std::string hoursSince(const TFleetSummary& summary, int64_t at) {
  return std::to_string((summary.serverNow - at) / 3600);
}

// The problem of one computer in words, for the line output.
std::string detailOf(const TFleetSummary& summary, const TFleetComputer& computer) {
  // A silent computer is described by its last report alone; the states of its plans are not
  // mentioned.
  if (computer.problem == TFleetProblem::Silent)
    return "no report for " + hoursSince(summary, computer.lastReport) + " hours (last report " +
           FleetTimeText(computer.lastReport) + ")";
  std::string detail;
  // Plans are joined with "; ", as in "plan ann (/src) never ran; plan bob (/doc) failed at ...".
  // A state other than "stale" or "failed" is quoted as it stands, so a new state still shows up
  // in the output.
  for (const TFleetRow* plan : computer.ProblemPlans()) {
    if (!detail.empty()) detail += "; ";
    detail += "plan " + plan->planUser + " (" + plan->folder + ") ";
    if (plan->state == "stale")
      detail += plan->lastRun.empty() ? "never ran" : "stale, last run " + plan->lastRun + " UTC";
    else if (plan->state == "failed")
      detail +=
          "failed at " + plan->lastRun + " UTC" + (plan->lastError.empty() ? "" : ": " + plan->lastError);
    else
      detail += "in an unknown state \"" + plan->state + "\"";
  }
  return detail;
}

// One line of four tab-separated fields for each computer with a problem, then the totals and one
// line per version. Computers without a problem appear only in those counts.
std::string lineText(const TFleetSummary& summary) {
  std::string out;
  for (const TFleetComputer& computer : summary.computers) {
    if (computer.problem == TFleetProblem::None) continue;
    // The enum value is the index into FleetProblemNames, so the names must stay in the order of
    // TFleetProblem.
    out += computer.computerName + '\t' + computer.osUser + '\t' +
           FleetProblemNames[static_cast<int>(computer.problem)] + '\t' + detailOf(summary, computer) + '\n';
  }
  out += "totals: computers " + std::to_string(summary.total) + ", ok " + std::to_string(summary.ok) +
         ", failed " + std::to_string(summary.failed) + ", stale " + std::to_string(summary.stale) +
         ", silent " + std::to_string(summary.silent) + "\n";
  for (const TFleetVersionCount& v : summary.versions)
    out += "version " + v.version + " " + v.platform + ": " + std::to_string(v.computers) + "\n";
  return out;
}

// A default-constructed JSON value is null, so an empty text reads as "no value" and not as an
// empty string.
nlohmann::ordered_json orNull(const std::string& text) {
  return text.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(text);
}

// Carries the same problems and counts as lineText for programs to read. ordered_json keeps the
// order of insertion, so the order of the assignments here is the order of the keys in the output.
std::string jsonText(const TFleetSummary& summary) {
  nlohmann::ordered_json document;
  document["server_time"] = isoTime(summary.serverNow);
  document["silent_hours"] = summary.silentHours;
  document["problems"] = nlohmann::ordered_json::array();
  for (const TFleetComputer& computer : summary.computers) {
    if (computer.problem == TFleetProblem::None) continue;
    nlohmann::ordered_json item;
    item["computer"] = computer.computerName;
    item["os_user"] = computer.osUser;
    item["problem"] = FleetProblemNames[static_cast<int>(computer.problem)];
    item["version"] = computer.version;
    item["platform"] = computer.platform;
    item["last_report"] = isoTime(computer.lastReport);
    item["last_success"] = orNull(computer.LastSuccess());
    item["plans"] = nlohmann::ordered_json::array();
    // Goes through all plans of the computer, where the line output takes only those from
    // ProblemPlans().
    for (const TFleetRow& plan : computer.plans) {
      // Rows numbered 0 are left out; a computer with no other rows gets an empty "plans" array.
      if (plan.planNo == 0) continue;
      nlohmann::ordered_json p;
      p["user_name"] = plan.planUser;
      p["folder"] = plan.folder;
      p["state"] = plan.state;
      p["last_run"] = orNull(plan.lastRun);
      p["last_result"] = plan.lastResult;
      p["last_success"] = orNull(plan.lastSuccess);
      p["last_error"] = orNull(plan.lastError);
      item["plans"].push_back(std::move(p));
    }
    document["problems"].push_back(std::move(item));
  }
  // A list made only of pairs that start with a string becomes a JSON object, not an array of
  // arrays.
  document["totals"] = {{"computers", summary.total},
                        {"ok", summary.ok},
                        {"failed", summary.failed},
                        {"stale", summary.stale},
                        {"silent", summary.silent}};
  document["versions"] = nlohmann::ordered_json::array();
  for (const TFleetVersionCount& v : summary.versions)
    document["versions"].push_back(
        {{"version", v.version}, {"platform", v.platform}, {"computers", v.computers}});
  // Indents by one space and escapes everything outside ASCII. With the replace handler, invalid
  // UTF-8 in a name or an error text becomes U+FFFD; the default handler would throw and lose the
  // whole document.
  return document.dump(1, ' ', true, nlohmann::json::error_handler_t::replace) + "\n";
}

int runStatus(const std::vector<std::string>& argv) {
  const CliArgs args(argv, {"data-dir", "silent-hours"}, {"json"});
  // The subcommand name is still in argv and counts as the one positional argument.
  args.ExpectPositional(1, "");
  // The summary and the text are complete before anything is written, so a failed read leaves
  // stdout empty.
  const TFleetSummary summary = readSummary(args);
  const std::string text = args.Has("json") ? jsonText(summary) : lineText(summary);
  // Flushing here brings out a full disk or a closed pipe. The exception ends in StatusUnreadable,
  // so lost output is not reported as StatusAllOk.
  if (!platform::writeText(stdout, text) || std::fflush(stdout) != 0)
    throw std::runtime_error("cannot write the fleet status");
  return summary.Problems() == 0 ? StatusAllOk : StatusAlarm;
}

// Written beside the target first, so that a reader never sees half a page.
void writePage(const std::string& path, const std::string& page) {
  const std::string partial = path + ".partial";
  {
    // The enclosing block destroys the stream, and so closes the file, before replaceFile works on
    // it.
    std::ofstream out(platform::utf8Path(partial), std::ios::binary | std::ios::trunc);
    if (out) out.write(page.data(), static_cast<std::streamsize>(page.size()));
    // A stream that failed to open or to write stays in its failed state, so this one test covers
    // opening, writing and flushing.
    if (!out.flush()) {
      // Taken before deleteFile, which may change errno.
      const std::string reason = std::strerror(errno);
      platform::deleteFile(partial);
      throw std::runtime_error("cannot write \"" + partial + "\": " + reason);
    }
  }
  std::string error;
  if (!platform::replaceFile(partial, path, &error)) {
    platform::deleteFile(partial);
    throw std::runtime_error("cannot write \"" + path + "\": " + error);
  }
}

int runReport(const std::vector<std::string>& argv) {
  // No flags are declared, so --json is a usage error here.
  const CliArgs args(argv, {"data-dir", "silent-hours", "html"});
  args.ExpectPositional(1, "");
  const std::string& file = args.Required("html");
  // Required() only refuses a missing option, so an empty name is caught here, before the library
  // is opened.
  if (file.empty()) throw UsageError("--html needs a file");
  const TFleetSummary summary = readSummary(args);
  writePage(file, FleetPage(summary));
  return 0;  // the page was written; what it says is for its reader
}

}  // namespace

// The subcommand has to be the first word: "fleet --json status" fails as unknown subcommand
// "--json". The arguments are passed on with that word still in front.
int RunFleetCommand(const std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("missing subcommand");
  if (args[0] == "status") return runStatus(args);
  if (args[0] == "report") return runReport(args);
  throw UsageError("unknown subcommand \"" + args[0] + "\"");
}

}  // namespace maintctl
