/*
 * Checks TMemTable on its own, without opening a store: how the cursor moves when records are
 * deleted, how field values are converted, and which calls are refused. The tests open an empty
 * table from the store's field definitions and append to it, except the last, which leaves its
 * table closed. Refused calls throw EStoreError.
 */
#include "dm_localdb/mem_table.h"

#include <gtest/gtest.h>

#include "dm_localdb/dm_localdb.h"
#include "dm_localdb/table_errors.h"
#include "table_test_util.h"

using namespace localdbtest;

namespace {

// Starts with First(), so it lists all records wherever the cursor was, and leaves the table at
// Eof.
std::vector<std::string> userNames(TMemTable& table) {
  std::vector<std::string> names;
  for (table.First(); !table.Eof(); table.Next()) names.push_back(table.FieldAsString("user_name"));
  return names;
}

TEST(MemTable, DeleteMakesTheNextRecordCurrent) {
  auto table = openTable(TdmLocalDB::ResultFieldDefs());
  for (const char* name : {"a", "b", "c", "d"}) table->AppendRecord({std::string(name), 1.0, int32_t{1}});
  table->First();
  table->Next();
  table->Delete();  // b
  EXPECT_EQ(table->FieldAsString("user_name"), "c");
  table->Next();
  table->Delete();  // d, the last one
  EXPECT_TRUE(table->Eof());
  EXPECT_THROW(table->Delete(), EStoreError);
  EXPECT_EQ(userNames(*table), (std::vector<std::string>{"a", "c"}));
  // Clear removes the records but leaves the table open for further appends.
  table->Clear();
  EXPECT_TRUE(table->IsEmpty());
  EXPECT_TRUE(table->Active());
}

TEST(MemTable, FieldErrorsAndConversions) {
  auto table = openTable(TdmLocalDB::ResultFieldDefs());
  table->AppendRecord({std::string("42"), 2.5, int32_t{7}});
  try {
    table->FieldAsString("bkup_path");
    FAIL();
  } catch (const EStoreError& e) {
    EXPECT_STREQ(e.what(), "Field not found : \"bkup_path\"");
  }
  EXPECT_EQ(table->FieldAsInteger("user_name"), 42);
  EXPECT_EQ(table->FieldAsString("last_exec_result"), "7");
  // Day 0 is 1899-12-30, so 2.5 is noon two days later.
  EXPECT_EQ(table->FieldAsString("last_exec_time"), "1900-01-01 12:00:00.000");
  EXPECT_THROW(table->FieldAsDateTime("user_name"), EStoreError);
  EXPECT_THROW(table->AppendRecord({int32_t{1}, std::string("x")}), EStoreError);  // type mismatch
  // Four values for three fields. Fewer values are accepted, the remaining fields being null.
  EXPECT_THROW(table->AppendRecord({std::string(), 0.0, int32_t{0}, int32_t{0}}), EStoreError);
  EXPECT_THROW(table->AppendNamed({{"no_such_field", int32_t{1}}}), EStoreError);
  EXPECT_EQ(table->RecordCount(), 1u);  // failed appends add nothing
}

TEST(MemTable, ClosedTableRefusesChanges) {
  TMemTable table("x", TdmLocalDB::PlanFieldDefs());
  EXPECT_FALSE(table.Active());
  EXPECT_TRUE(table.Eof());
  EXPECT_THROW(table.AppendRecord({}), EStoreError);
  EXPECT_THROW(table.Clear(), EStoreError);
  // Storing a table that was never opened must not delete its file.
  EXPECT_THROW(table.StoreToFile(), EStoreError);
}

}  // namespace
