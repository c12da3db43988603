/*
 * Stores one daemon's report as a whole and reads the entire table back for the summary. In both
 * directions an unknown time is "" in memory and NULL in the table, and a state travels as its
 * name. Ages rest on the server's clock: the writer sends no receive time, and the reader fetches
 * the server's time along with the rows.
 */
#include "fleet_report/fleet_table.h"

#include "dm_upgrader/dm_upgrader.h"
#include "dm_upgrader/sql_connection.h"

void ReplaceFleetRows(TSqlConnection& connection, const TFleetIdentity& identity,
                      const std::vector<TFleetPlanRow>& rows) {
  // Without gap locks: under the default isolation the delete of one
  // computer's rows locks the gaps beside them, and daemons reporting at the
  // same time deadlock each other.
  {
    // Runs before the transaction opens, because MySQL applies a session's isolation level to
    // transactions started afterwards, not to one in progress. The setting stays on the connection
    // after the return.
    TSqlQuery isolation(connection);
    isolation.SetSQL("set session transaction isolation level read committed");
    isolation.ExecSQL();
  }
  EnsureTransaction(connection);
  try {
    TSqlQuery query(connection);
    // When rows is empty, this delete is all that gets committed.
    query.SetSQL("delete from fleet_report where computer_name=:computer_name and os_user=:os_user");
    query.ParamString("computer_name", identity.computerName);
    query.ParamString("os_user", identity.osUser);
    query.ExecSQL();
    query.Clear();
    query.SetSQL({
        "insert into fleet_report(computer_name, os_user, plan_no, plan_user, folder, state, last_run,",
        "  last_result, last_success, last_error, daemon_version, platform)",
        "values(:computer_name, :os_user, :plan_no, :plan_user, :folder, :state, nullif(:last_run, ''),",
        "  :last_result, nullif(:last_success, ''), :last_error, :daemon_version, :platform)",
    });
    // The statement text is set once and run per row; each pass sets all twelve parameters, so no
    // value carries over from the row before.
    for (const TFleetPlanRow& row : rows) {
      query.ParamString("computer_name", identity.computerName);
      query.ParamString("os_user", identity.osUser);
      query.ParamInt32("plan_no", row.planNo);
      query.ParamString("plan_user", row.planUser);
      query.ParamString("folder", row.folder);
      query.ParamString("state", std::string(HealthStateNames[row.state]));
      query.ParamString("last_run", row.lastRun);
      query.ParamString("last_result", row.lastResult);
      query.ParamString("last_success", row.lastSuccess);
      query.ParamString("last_error", row.lastError);
      query.ParamString("daemon_version", CutUtf8(identity.version, FleetVersionBytes));
      query.ParamString("platform", CutUtf8(identity.platform, FleetPlatformBytes));
      query.ExecSQL();
    }
    // Inside the try, so that a failing commit also reaches the rollback.
    CommitIfActive(connection);
  } catch (...) {
    try {
      RollbackIfActive(connection);
    } catch (const std::exception&) {
      // Closing the connection rolls back as well; the first error counts.
    }
    throw;
  }
}

TFleetTable ReadFleetTable(TSqlConnection& connection) {
  TFleetTable table;
  TSqlQuery query(connection);
  query.SetSQL("select unix_timestamp()");
  query.Open();
  // Read before the rows, so a report arriving in between can be newer than serverNow; its age is
  // then negative and does not count as silent.
  if (query.Next()) table.serverNow = query.FieldInt64(0);
  query.Clear();
  query.SetSQL({
      "select computer_name, os_user, plan_no, plan_user, folder, state,",
      "  coalesce(date_format(last_run, '%Y-%m-%d %H:%i:%s'), ''), last_result,",
      "  coalesce(date_format(last_success, '%Y-%m-%d %H:%i:%s'), ''), last_error, daemon_version, platform,",
      "  unix_timestamp(received_at)",
      "from fleet_report order by computer_name, os_user, plan_no",
  });
  query.Open();
  while (query.Next()) {
    // Field numbers count from 0 in select order: 6 is the formatted last_run, 12 the receive
    // time. A column added in the middle shifts those after it.
    TFleetRow row;
    row.computerName = query.FieldString(0);
    row.osUser = query.FieldString(1);
    row.planNo = query.FieldInt64(2);
    row.planUser = query.FieldString(3);
    row.folder = query.FieldString(4);
    row.state = query.FieldString(5);
    row.lastRun = query.FieldString(6);
    row.lastResult = query.FieldString(7);
    row.lastSuccess = query.FieldString(8);
    row.lastError = query.FieldString(9);
    row.version = query.FieldString(10);
    row.platform = query.FieldString(11);
    row.receivedAt = query.FieldInt64(12);
    table.rows.push_back(std::move(row));
  }
  return table;
}
