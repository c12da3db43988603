/*
 * Pins down the byte layout of a table file by comparing encoded tables with bytes put together by
 * hand and by decoding them again. A file is a start marker, the field count and definitions, a
 * data marker, the data length, records of fixed size and an end marker. EncodeTable turns an open
 * table into that string; DecodeTable fills a table from it and replaces its definitions, so the
 * receiving table can begin with none. Expected offsets are written out as numbers, so a change of
 * layout shows up here.
 */
#include "dm_localdb/table_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

#include "dm_localdb/dm_localdb.h"
#include "dm_localdb/table_errors.h"
#include "dm_localdb/table_file.h"
#include "table_test_util.h"

using namespace localdbtest;

namespace {

TDateTime at(int y, int mo, int d, int h, int mi, int s, int ms) {
  return EncodeDateTime({y, mo, d, h, mi, s, ms});
}

// Each definition is name length, name, size, type code and required flag. The header comes to 8 +
// 25 + 30 + 32 = 95 bytes, and the offsets used in later tests (29, 59, 91, 95) rest on that.
std::string resultHeader() {
  return le32(1) + le32(3) +                                           //
         le32(9) + "user_name" + le32(50) + le32(1) + le32(0) +        //
         le32(14) + "last_exec_time" + le32(0) + le32(11) + le32(0) +  //
         le32(16) + "last_exec_result" + le32(1) + le32(3) + le32(0);
}

// The worked example: user01, 2021-06-09 18:00:05.000, erSucceeded, first record.
std::string workedExampleFile() {
  // A record is one byte of non-null flags, the field slots, a 4-byte number and a 4-byte state.
  // The name slot has one byte more than the field's size, for the closing zero: 1 + 51 + 8 + 4 +
  // 4 + 4 = 72.
  std::string record = hexBytes("07 75 73 65 72 30 31 00") + std::string(44, '\0') +
                       hexBytes("00 44 d0 a0 84 fe cc 42  01 00 00 00  00 00 00 00  02 00 00 00");
  return resultHeader() + le32(2) + le32(72) + record + le32(0);
}

TEST(TableFormat, WorkedExampleEncodesByteForByte) {
  auto table = openTable(TdmLocalDB::ResultFieldDefs());
  table->AppendRecord({std::string("user01"), at(2021, 6, 9, 18, 0, 5, 0), int32_t{1}});
  const std::string bytes = EncodeTable(*table);
  ASSERT_EQ(bytes.size(), 179u);
  EXPECT_EQ(bytes, workedExampleFile());
}

TEST(TableFormat, WorkedExampleDecodes) {
  TMemTable table("r.data", {});
  DecodeTable(workedExampleFile(), table);
  EXPECT_EQ(table.FieldDefs(), TdmLocalDB::ResultFieldDefs());
  ASSERT_EQ(table.RecordCount(), 1u);
  EXPECT_EQ(table.FieldAsString("user_name"), "user01");
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", table.FieldAsDateTime("last_exec_time")),
            "2021-06-09 18:00:05.000");
  EXPECT_EQ(table.FieldAsInteger("last_exec_result"), 1);
}

TEST(TableFormat, LayoutsOfTheThreeTables) {
  struct Case {
    std::vector<TFieldDef> defs;
    size_t dataMarker;
    size_t recordSize;
    std::vector<size_t> slotOffsets;
  };
  // dataMarker equals the header's length, and the first slot follows the flag byte. For the log
  // the slots start at 1, 1 + 8 = 9, 9 + 51 = 60 and 60 + 4 = 64; the text's 2001 bytes, the
  // number and the state then bring the record to 2073.
  const Case cases[] = {
      {TdmLocalDB::PlanFieldDefs(), 83, 319, {1, 52, 60}},
      {TdmLocalDB::ResultFieldDefs(), 95, 72, {1, 52, 60}},
      {TdmLocalDB::LogFieldDefs(), 106, 2073, {1, 9, 60, 64}},
  };
  for (const Case& c : cases) {
    auto table = openTable(c.defs);
    // All fields are null, yet the record takes its full size.
    table->AppendRecord({});
    const std::string bytes = EncodeTable(*table);
    EXPECT_EQ(readLe32(bytes, c.dataMarker), 2);
    EXPECT_EQ(readLe32(bytes, c.dataMarker + 4), static_cast<int32_t>(c.recordSize));
    EXPECT_EQ(bytes.size(), c.dataMarker + 8 + c.recordSize + 4);
    EXPECT_EQ(table->Layout().RecordSize(), c.recordSize);
    for (size_t i = 0; i < c.slotOffsets.size(); ++i)
      EXPECT_EQ(table->Layout().Slot(i).offset, c.slotOffsets[i]);
  }
}

TEST(TableFormat, DateTimeStorage) {
  struct Case {
    TDateTime dt;
    double stored;
  };
  // Stored values count milliseconds from a day 693594 days before 1899-12-30. In a negative
  // date-time the fraction still runs forward from midnight: -1.25 is one day back at 06:00, hence
  // 693593 days plus 21600000.
  const Case cases[] = {
      {at(2021, 6, 9, 18, 0, 5, 0), 63758944805000.0},
      {0.0, 59926521600000.0},
      {-1.25, 693593.0 * 86400000 + 21600000},  // 1899-12-29 06:00
      {at(1800, 1, 1, 12, 34, 56, 789), (693594.0 + DaysFromCivil(1800, 1, 1)) * 86400000 + 45296789},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DateTimeToStored(c.dt), c.stored);
    // Compared in whole milliseconds, as a fraction of a day need not survive the round trip bit
    // for bit.
    EXPECT_EQ(DateTimeToMSecs(StoredToDateTime(c.stored)), DateTimeToMSecs(c.dt));
  }
  // From 1899-12-30 on the stored value is the millisecond count plus a constant.
  const TDateTime later = at(2030, 2, 28, 23, 59, 59, 999);
  EXPECT_EQ(DateTimeToStored(later), static_cast<double>(DateTimeToMSecs(later) + 59926521600000));
  // A time is stored as milliseconds since midnight: 18 hours are 64800000, and 5.120 seconds add
  // 5120.
  EXPECT_EQ(TimeToStored(EncodeTime(18, 0, 5, 120)), 64805120);
  EXPECT_EQ(TimeToStored(1.75), 64800000);  // the day part is dropped
  // Stored values that are no date-time read as NaN and are written back as NaN.
  for (const double stored :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), 1e300})
    EXPECT_TRUE(std::isnan(StoredToDateTime(stored))) << stored;
  EXPECT_TRUE(std::isnan(DateTimeToStored(std::numeric_limits<double>::quiet_NaN())));
  // Unlike a date-time, a plain time has no stored form for NaN, so the conversion throws.
  EXPECT_THROW(TimeToStored(std::numeric_limits<double>::quiet_NaN()), EStoreError);
}

TEST(TableFormat, RequiredFlagsAreWrittenAsZero) {
  std::string required = resultHeader();
  for (const auto& [flag, typeCode] : {std::pair{size_t{29}, 1}, {size_t{59}, 11}, {size_t{91}, 3}}) {
    // The type code lies directly before the flag; checking it first proves that the offset is
    // right before the flag is overwritten.
    ASSERT_EQ(readLe32(required, flag - 4), typeCode);
    required.replace(flag, 4, le32(1));
  }
  TMemTable table("r.data", {});
  DecodeTable(required + le32(2) + le32(0) + le32(0), table);
  EXPECT_TRUE(table.FieldDefs()[0].required);
  // The flags read as set are not carried over: the encoded header has 0 in all three places.
  EXPECT_EQ(EncodeTable(table), resultHeader() + le32(2) + le32(0) + le32(0));
}

TEST(TableFormat, RoundTripOfEveryTable) {
  const std::string cjk50 = std::string(47, 'a') + "错";  // 47 + 3 bytes = 50
  const std::string cut = std::string(49, 'b') + "错";    // 52 bytes, cut inside the character
  const std::vector<TDateTime> times = {at(1899, 12, 29, 23, 59, 59, 999), at(1753, 1, 1, 0, 0, 0, 1),
                                        at(1899, 12, 30, 0, 0, 0, 0), at(2021, 6, 9, 18, 0, 5, 120)};

  auto plan = openTable(TdmLocalDB::PlanFieldDefs());
  plan->AppendRecord({cjk50, EncodeTime(23, 59, 59, 999), std::string(250, 'p')});
  plan->AppendRecord({cut, EncodeTime(0, 0, 0, 0), std::string(260, 'q')});
  // The three whole days added to the time are dropped when it is stored, so 17:30:00.001 comes
  // back.
  plan->AppendRecord({std::string(), EncodeTime(17, 30, 0, 1) + 3, std::string("/srv/备份")});

  auto result = openTable(TdmLocalDB::ResultFieldDefs());
  for (size_t i = 0; i < times.size(); ++i)
    result->AppendRecord({"u" + std::to_string(i), times[i], static_cast<int32_t>(i) - 2});

  auto log = openTable(TdmLocalDB::LogFieldDefs());
  log->AppendRecord({times[3], std::string(60, 'u'), int32_t{3}, std::string(2500, 'x')});
  log->AppendRecord({times[0], std::string("自动备份线程"), int32_t{0}, std::string(2000, 'y')});

  // Reused for all three tables: each DecodeTable replaces definitions and records and leaves the
  // first record current, so no First() is needed.
  TMemTable back("x", {});
  DecodeTable(EncodeTable(*plan), back);
  EXPECT_EQ(back.FieldDefs(), TdmLocalDB::PlanFieldDefs());
  ASSERT_EQ(back.RecordCount(), 3u);
  EXPECT_EQ(back.FieldAsString("user_name"), cjk50);
  EXPECT_EQ(back.FieldAsString("bkup_path"), std::string(250, 'p'));
  EXPECT_EQ(DateTimeToMSecs(back.FieldAsDateTime("bkup_time")), DateTimeToMSecs(EncodeTime(23, 59, 59, 999)));
  back.Next();
  // The cut at 50 bytes does not respect characters: after 49 letters there is room for only the
  // first of the last character's three bytes.
  EXPECT_EQ(back.FieldAsString("user_name"), std::string(49, 'b') + "\xe9");
  EXPECT_EQ(back.FieldAsString("bkup_path"), std::string(250, 'q'));
  EXPECT_EQ(back.FieldAsDateTime("bkup_time"), 0.0);
  back.Next();
  EXPECT_EQ(back.FieldAsString("user_name"), "");
  EXPECT_EQ(back.FieldAsString("bkup_time"), "17:30:00.001");
  EXPECT_EQ(back.FieldAsString("bkup_path"), "/srv/备份");

  DecodeTable(EncodeTable(*result), back);
  ASSERT_EQ(back.RecordCount(), times.size());
  for (size_t i = 0; !back.Eof(); back.Next(), ++i) {
    EXPECT_EQ(DateTimeToMSecs(back.FieldAsDateTime("last_exec_time")), DateTimeToMSecs(times[i])) << i;
    EXPECT_EQ(back.FieldAsInteger("last_exec_result"), static_cast<int32_t>(i) - 2);
  }

  DecodeTable(EncodeTable(*log), back);
  ASSERT_EQ(back.RecordCount(), 2u);
  EXPECT_EQ(back.FieldAsString("user_name"), std::string(50, 'u'));
  EXPECT_EQ(back.FieldAsString("log_text"), std::string(2000, 'x'));
  EXPECT_EQ(back.FieldAsString("rec_time"), "2021-06-09 18:00:05.120");
  back.Next();
  EXPECT_EQ(back.FieldAsString("rec_time"), "1899-12-29 23:59:59.999");
  EXPECT_EQ(back.FieldAsString("user_name"), "自动备份线程");
}

TEST(TableFormat, EmptyTextNullFieldsAndBookkeeping) {
  auto log = openTable(TdmLocalDB::LogFieldDefs());
  for (int i = 0; i < 4; ++i) log->AppendRecord({1.0, std::string("u"), int32_t{0}, std::string()});
  log->AppendRecord({TFieldValue{}, std::string("u")});  // rec_time null, trailing fields null
  const std::string bytes = EncodeTable(*log);
  ASSERT_EQ(bytes.size(), 114u + 5 * 2073 + 4);
  // The first two records both carry 0 and the count goes on from there, so from the second on
  // record i has i - 1.
  const int32_t expectedNumbers[] = {0, 0, 1, 2, 3};
  for (size_t i = 0; i < 5; ++i) {
    const size_t base = 114 + i * 2073;
    // Bit i is set when field i is not null: 0x0f means all four, 0x02 only user_name. An empty
    // text counts as present although its slot begins with a zero byte, just as the null one does.
    EXPECT_EQ(static_cast<unsigned char>(bytes[base]), i < 4 ? 0x0f : 0x02) << i;
    EXPECT_EQ(bytes[base + 64], '\0');
    EXPECT_EQ(readLe32(bytes, base + 2065), expectedNumbers[i]) << i;
    EXPECT_EQ(readLe32(bytes, base + 2069), 2) << i;
  }
  TMemTable back("x", {});
  DecodeTable(bytes, back);
  for (int i = 0; i < 4; ++i) back.Next();
  // A null field reads as 0.0, 0 or "", so only FieldIsNull tells it from a stored zero or empty
  // text.
  EXPECT_TRUE(back.FieldIsNull("rec_time"));
  EXPECT_EQ(back.FieldAsDateTime("rec_time"), 0.0);
  EXPECT_EQ(back.FieldAsInteger("log_level"), 0);
  EXPECT_EQ(back.FieldAsString("log_text"), "");
}

TEST(TableFormat, ZeroDataLengthAndLeftOverBytes) {
  TMemTable table("x", {});
  DecodeTable(resultHeader() + le32(2) + le32(0) + le32(0), table);
  EXPECT_TRUE(table.Active());
  EXPECT_TRUE(table.IsEmpty());
  EXPECT_EQ(table.FieldDefs(), TdmLocalDB::ResultFieldDefs());

  // In this file bytes 0 to 98 run through the data marker, 99 to 102 hold the data length and 103
  // to 174 the record. A length of 82 holds one whole record of 72, and the other 10 bytes are
  // passed over to reach the end marker.
  std::string file = workedExampleFile();
  // 72 + 10 bytes of data: one record, the rest has no meaning.
  file = file.substr(0, 99) + le32(82) + file.substr(103, 72) + std::string(10, 'z') + le32(0);
  DecodeTable(file, table);
  EXPECT_EQ(table.RecordCount(), 1u);
  EXPECT_EQ(table.FieldAsString("user_name"), "user01");
}

TEST(TableFormat, DamagedFilesFailWithTheirMessages) {
  const std::string good = workedExampleFile();
  // Overwrites 4 bytes in place. The start marker is at 0, the field count at 4, the first name's
  // length at 8, the data marker at 95, the data length at 99 and the end marker at 175.
  auto replaced = [&](size_t at, int32_t v) { return good.substr(0, at) + le32(v) + good.substr(at + 4); };
  struct Case {
    std::string bytes;
    std::string message;
  };
  // A marker that is cut off and one with a wrong value have separate messages, both giving the
  // position where the marker starts, so files of 175 to 178 bytes all report 175. Other short
  // reads give "Stream read error", and so must huge or negative counts and lengths.
  const Case cases[] = {
      {"", "Error in data stream at position 0"},
      {good.substr(0, 3), "Error in data stream at position 0"},
      {replaced(0, 0), "Wrong data stream marker at position 0. Got 0, expected 1"},
      {good.substr(0, 178), "Error in data stream at position 175"},
      {good.substr(0, 177), "Error in data stream at position 175"},
      {good.substr(0, 176), "Error in data stream at position 175"},
      {good.substr(0, 175), "Error in data stream at position 175"},
      {replaced(175, 7), "Wrong data stream marker at position 175. Got 7, expected 0"},
      {replaced(95, -3), "Wrong data stream marker at position 95. Got -3, expected 2"},
      {good.substr(0, 95), "Error in data stream at position 95"},
      {good.substr(0, 6), "Stream read error"},    // field count
      {good.substr(0, 15), "Stream read error"},   // inside a name
      {good.substr(0, 60), "Stream read error"},   // inside a definition
      {good.substr(0, 101), "Stream read error"},  // data length
      {good.substr(0, 150), "Stream read error"},  // data block
      {replaced(4, 0x7fffffff), "Stream read error"},
      {replaced(8, 0x7ffffff0), "Stream read error"},
      {replaced(8, -1), "Stream read error"},
      {replaced(99, 0x7fffffff), "Stream read error"},
      {replaced(99, -72), "Stream read error"},
      {replaced(8 + 4 + 9 + 4, 5), "Fieldtype of Field \"user_name\" not supported."},
      {replaced(8 + 4 + 9, -2), "Fieldtype of Field \"user_name\" not supported."},
  };
  for (const Case& c : cases) {
    TMemTable table("x", TdmLocalDB::ResultFieldDefs());
    try {
      DecodeTable(c.bytes, table);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const ETableFormatError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    // A failed decode leaves the table closed, and a closed table refuses to be stored, so partly
    // read contents cannot replace a file.
    EXPECT_FALSE(table.Active());
  }
}

TEST(TableFormat, EmptyFileNameIsRefused) {
  try {
    WriteFileAtomically("", "x");
    FAIL();
  } catch (const EStoreError& e) {
    EXPECT_STREQ(e.what(), "Filename must not be empty.");
  }
}

}  // namespace
