/*
 * Finds the ahead count in git's status headers and turns it into a branch state.
 */
#include "bkup_plan/branch_state.h"

#include <sstream>

TBranchState BranchStateOfStatus(const std::string& porcelainV2Output) {
  // "# branch.ab +A -B" appears only when the upstream exists.
  std::istringstream lines(porcelainV2Output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("# branch.ab +", 0) != 0) continue;
    // The prefix has 13 characters: "# branch.ab +2 -0" gives "2", so bsAhead.
    const std::string ahead = line.substr(13, line.find(' ', 13) - 13);
    return ahead.find_first_not_of('0') == std::string::npos && !ahead.empty() ? bsLevel : bsAhead;
  }
  return bsNoUpstream;
}
