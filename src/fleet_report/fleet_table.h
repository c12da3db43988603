#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fleet_report/fleet_rows.h"

class TSqlConnection;

// The report table fleet_report of the software library's database
// (sql/software_lib.sql).

// Replaces every row of identity's computer and OS user by rows, in one
// transaction: plans removed locally disappear, and a failure leaves the
// rows as they were. Failures raise ESoftwareLibError.
void ReplaceFleetRows(TSqlConnection& connection, const TFleetIdentity& identity,
                      const std::vector<TFleetPlanRow>& rows);

// One row of the table as read back. Every value comes from some office
// computer and is only as true as that computer.
struct TFleetRow {
  std::string computerName;
  std::string osUser;
  int64_t planNo = 0;
  std::string planUser;
  std::string folder;
  std::string state;  // as stored: HealthStateNames, or whatever a forged row says
  std::string lastRun;
  std::string lastResult;
  std::string lastSuccess;
  std::string lastError;
  std::string version;
  std::string platform;
  int64_t receivedAt = 0;  // Unix seconds of the server's clock
};

struct TFleetTable {
  std::vector<TFleetRow> rows;  // by computer, OS user and plan
  int64_t serverNow = 0;        // Unix seconds of the server's clock at the read
};

// Every row, and the server's time. Failures raise ESoftwareLibError.
TFleetTable ReadFleetTable(TSqlConnection& connection);
