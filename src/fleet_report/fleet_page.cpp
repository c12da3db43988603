/*
 * Builds the whole page front to back in one string: head and style, totals, version bar, problem
 * table, then the table of every computer. Texts of the summary pass through HtmlEscaped, directly
 * or by orDash and reasonOf, while fixed labels, class names and formatted numbers go in as they
 * are. Ages are measured against the summary's server time, so the local clock plays no part.
 * Computers and versions appear in the order the summary holds them, and nothing is kept between
 * calls.
 */
#include "fleet_report/fleet_page.h"

#include <cstdio>

#include "app_def/date_time.h"

namespace {

// The selectors are tied to the class names written by FleetPage, so both must change together.
// The print-color-adjust rule asks browsers to keep the backgrounds on paper; without it the white
// figures of the totals could vanish.
const char* const PageStyle = R"(
  body { font-family: "WenQuanYi Micro Hei", "Microsoft YaHei", sans-serif; margin: 24px; color: #1a1a1a; }
  h1 { font-size: 24px; margin: 0 0 4px 0; }
  h2 { font-size: 18px; margin: 24px 0 8px 0; }
  .when { color: #555; font-size: 13px; }
  .totals { display: flex; gap: 12px; margin: 16px 0; }
  .total { flex: 1; padding: 10px 14px; border-radius: 6px; color: #fff; background: #1d4f91; }
  .total b { display: block; font-size: 30px; }
  .total.ok { background: #2e7d32; } .total.failed { background: #c62828; }
  .total.stale { background: #ef6c00; } .total.silent { background: #6a1b9a; }
  .bar { display: flex; height: 28px; border: 1px solid #888; border-radius: 4px; overflow: hidden; }
  .bar div { color: #fff; font-size: 12px; line-height: 28px; padding-left: 4px; white-space: nowrap; overflow: hidden; }
  table { border-collapse: collapse; width: 100%; font-size: 13px; }
  th, td { border: 1px solid #bbb; padding: 4px 6px; text-align: left; vertical-align: top; }
  th { background: #e8e8e8; }
  td.problem { font-weight: bold; }
  tr.silent td.problem { color: #6a1b9a; } tr.failed td.problem { color: #c62828; }
  tr.stale td.problem { color: #ef6c00; }
  * { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
  @media print { body { margin: 0; } tr { page-break-inside: avoid; } }
)";

// Colours of the version bar's parts, newest version first.
const char* const BarColours[] = {"#1d4f91", "#4f7fbf", "#7b9fd0", "#8d6e63", "#757575"};

// There is no default case, so a compiler can warn when an enumerator is added; until then such a
// value would read as normal.
const char* problemText(TFleetProblem problem) {
  switch (problem) {
    case TFleetProblem::Silent:
      return "失联";
    case TFleetProblem::Failed:
      return "失败";
    case TFleetProblem::Stale:
      return "过期";
    case TFleetProblem::None:
      break;
  }
  return "正常";
}

// The dash stands for an empty value. Other text is escaped here, so callers must pass it raw or
// it would be escaped twice.
std::string orDash(const std::string& text) {
  return text.empty() ? "—" : HtmlEscaped(text);
}

// Rounds to a whole number, so 25.6 gives "26".
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", value);
  return text;
}

// Silence outranks the plans: a silent computer shows only the hours since its last report, for
// example 90000 seconds as 25. Otherwise each problem plan gives one line. The result is markup,
// which the caller must not escape again.
std::string reasonOf(const TFleetComputer& computer, int64_t serverNow) {
  if (computer.problem == TFleetProblem::Silent)
    return number(static_cast<double>(serverNow - computer.lastReport) / 3600) + "小时没有报告";
  std::string reason;
  for (const TFleetRow* plan : computer.ProblemPlans()) {
    if (!reason.empty()) reason += "<br>";
    reason += "计划" + HtmlEscaped(plan->planUser) + "（" + HtmlEscaped(plan->folder) + "）";
    // A state other than "stale" is worded as a failure, with the error added only when there is
    // one.
    if (plan->state == "stale")
      reason +=
          "已过期，上次执行：" + (plan->lastRun.empty() ? std::string("从未") : HtmlEscaped(plan->lastRun));
    else
      reason += "失败" + (plan->lastError.empty() ? std::string() : "：" + HtmlEscaped(plan->lastError));
  }
  return reason;
}

// The first two cells of a row in both tables; they must match the first two headings there.
std::string computerCells(const TFleetComputer& computer) {
  return "<td>" + HtmlEscaped(computer.computerName) + "</td><td>" + HtmlEscaped(computer.osUser) + "</td>";
}

}  // namespace

// Works in a single pass, so the ampersands it inserts are not escaped again: "<a&b" becomes
// "&lt;a&amp;b". Bytes of multi-byte UTF-8 characters are all 0x80 or above, match no case and
// pass unchanged. Both quotes are covered because results also stand inside attributes.
std::string HtmlEscaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string FleetTimeText(int64_t unixSeconds) {
  // TDateTime counts days, so the seconds become a fraction of a day: 43200 adds 0.5, which is
  // noon. No zone offset is added, hence the fixed suffix.
  const TDateTime at =
      static_cast<double>(UnixDateDelta) + static_cast<double>(unixSeconds) / static_cast<double>(SecsPerDay);
  return FormatDateTime("yyyy-mm-dd hh:nn", at) + " UTC";
}

std::string FleetPage(const TFleetSummary& summary) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>电脑备份概况</title>\n<style>" +
      std::string(PageStyle) + "</style>\n</head>\n<body>\n<h1>电脑备份概况</h1>\n<p class=\"when\">" +
      FleetTimeText(summary.serverNow) + "（服务器时间）；超过" + number(summary.silentHours) +
      "小时没有报告的电脑算作失联</p>\n";

  page += "<div class=\"totals\" id=\"totals\">\n";
  // The class picks the tile's colour; "all" has no rule of its own and keeps the default of
  // .total.
  const struct {
    const char* cls;
    const char* label;
    int count;
  } totals[] = {{"all", "电脑", summary.total},
                {"ok", "正常", summary.ok},
                {"failed", "失败", summary.failed},
                {"stale", "过期", summary.stale},
                {"silent", "失联", summary.silent}};
  for (const auto& total : totals)
    page += "<div class=\"total " + std::string(total.cls) + "\"><b>" + std::to_string(total.count) + "</b>" +
            total.label + "</div>\n";
  page += "</div>\n";

  page += "<h2>各版本的电脑数</h2>\n<div class=\"bar\">\n";
  for (size_t i = 0; i < summary.versions.size(); ++i) {
    const TFleetVersionCount& v = summary.versions[i];
    // Percentage of all computers, 3 of 8 giving "37.50". An empty fleet would otherwise divide by
    // zero.
    const double share = summary.total == 0 ? 0 : 100.0 * v.computers / summary.total;
    char width[32];
    std::snprintf(width, sizeof width, "%.2f", share);
    // Versions beyond the last colour share it: with five colours, index 7 is clamped to 4.
    page += "<div style=\"width:" + std::string(width) +
            "%;background:" + BarColours[std::min(i, std::size(BarColours) - 1)] + "\" title=\"" +
            HtmlEscaped(v.version) + "\">" + HtmlEscaped(v.version) + " " + HtmlEscaped(v.platform) + "：" +
            std::to_string(v.computers) + "台</div>\n";
  }
  page += "</div>\n";

  page += "<h2>有问题的电脑</h2>\n";
  if (summary.Problems() == 0) {
    page += "<p>没有。</p>\n";
  } else {
    page +=
        "<table>\n<tr><th>电脑</th><th>用户</th><th>问题</th><th>原因</th><th>上次成功备份 (UTC)</th>"
        "<th>上次报告</th></tr>\n";
    for (const TFleetComputer& computer : summary.computers) {
      if (computer.problem == TFleetProblem::None) continue;
      // The row's class comes from FleetProblemNames indexed by the enumerator, so that array must
      // follow the enum's order and its names must match the tr selectors of the style.
      page += "<tr class=\"" + std::string(FleetProblemNames[static_cast<int>(computer.problem)]) + "\">" +
              computerCells(computer) + "<td class=\"problem\">" + problemText(computer.problem) +
              "</td><td>" + reasonOf(computer, summary.serverNow) + "</td><td>" +
              orDash(computer.LastSuccess()) + "</td><td>" + FleetTimeText(computer.lastReport) +
              "</td></tr>\n";
    }
    page += "</table>\n";
  }

  page +=
      "<h2>所有电脑</h2>\n<table>\n<tr><th>电脑</th><th>用户</th><th>状态</th><th>版本</th><th>计划</th>"
      "<th>上次成功备份 (UTC)</th><th>上次报告</th></tr>\n";
  for (const TFleetComputer& computer : summary.computers) {
    // A computer without plans still reports one row, numbered 0, which must not count as a plan.
    size_t planCount = 0;
    for (const TFleetRow& plan : computer.plans)
      if (plan.planNo > 0) ++planCount;
    page += "<tr>" + computerCells(computer) + "<td>" + problemText(computer.problem) + "</td><td>" +
            HtmlEscaped(computer.version) + " " + HtmlEscaped(computer.platform) + "</td><td>" +
            std::to_string(planCount) + "</td><td>" + orDash(computer.LastSuccess()) + "</td><td>" +
            FleetTimeText(computer.lastReport) + "</td></tr>\n";
  }
  page += "</table>\n</body>\n</html>\n";
  return page;
}
