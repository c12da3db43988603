/*
 * Lets tests fill and inspect the local database's tables as plain structs. Each function obtains
 * a table from the database object, opens it and handles all of its records at once. The writers
 * replace the old content and save; the readers walk from first to last and leave without saving.
 */
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "app_def/app_def.h"
#include "dm_localdb/dm_localdb.h"
#include "dm_localdb/mem_table.h"

namespace testsupport {

struct PlanRow {
  std::string user;
  TDateTime time;
  std::string path;
};

struct ResultRow {
  std::string user;
  TDateTime time;
  int32_t result;
  // Every field counts, time included, with no tolerance added here.
  friend bool operator==(const ResultRow&, const ResultRow&) = default;
};

struct LogRow {
  std::string user;
  int32_t level;
  std::string text;
  friend bool operator==(const LogRow&, const LogRow&) = default;
};

// Found through the namespace of its argument, so it must stay beside LogRow for a failed test
// comparison to print the fields.
inline std::ostream& operator<<(std::ostream& os, const LogRow& r) {
  return os << "{" << r.user << ", " << r.level << ", " << r.text << "}";
}
inline std::ostream& operator<<(std::ostream& os, const ResultRow& r) {
  return os << "{" << r.user << ", " << r.time << ", " << r.result << "}";
}

inline void writePlans(const TdmLocalDB& db, const std::vector<PlanRow>& rows) {
  auto table = db.PlanTable();
  db.OpenTable(*table);
  table->Clear();
  // Values go in by position, so their order must match the table's columns; the readers look
  // columns up by name.
  for (const PlanRow& r : rows) table->AppendRecord({r.user, r.time, r.path});
  db.SaveAndCloseTable(*table);
}

inline void writeResults(const TdmLocalDB& db, const std::vector<ResultRow>& rows) {
  auto table = db.ResultTable();
  db.OpenTable(*table);
  table->Clear();
  for (const ResultRow& r : rows) table->AppendRecord({r.user, r.time, r.result});
  db.SaveAndCloseTable(*table);
}

inline std::vector<ResultRow> readResults(const TdmLocalDB& db) {
  auto table = db.ResultTable();
  db.OpenTable(*table);
  std::vector<ResultRow> rows;
  // Rows keep the table's order, so comparing whole vectors also checks the sequence. An empty
  // table gives an empty vector.
  for (table->First(); !table->Eof(); table->Next())
    rows.push_back({table->FieldAsString("user_name"), table->FieldAsDateTime("last_exec_time"),
                    table->FieldAsInteger("last_exec_result")});
  return rows;
}

inline std::vector<LogRow> readLogRows(const TdmLocalDB& db) {
  auto table = db.LogTable();
  db.OpenTable(*table);
  std::vector<LogRow> rows;
  for (table->First(); !table->Eof(); table->Next())
    rows.push_back({table->FieldAsString("user_name"), table->FieldAsInteger("log_level"),
                    table->FieldAsString("log_text")});
  return rows;
}

}  // namespace testsupport
