#pragma once

#include <string>

#include "fleet_report/fleet_summary.h"

// The fleet as one self-contained HTML page for a manager (no script, no
// style or picture from elsewhere; readable when printed): the totals, a
// bar of computers per version, the problem computers with their reason
// and last success, then every computer. Every value from the table is
// escaped: a forged row shows as text, never as markup.
std::string FleetPage(const TFleetSummary& summary);

// text with &, <, >, " and ' as character references.
std::string HtmlEscaped(const std::string& text);

// A Unix time of the server as "yyyy-mm-dd hh:nn UTC".
std::string FleetTimeText(int64_t unixSeconds);
