#include "app_def/date_time.h"

#include <gtest/gtest.h>

TEST(DateTime, EncodeDecodeRoundTrip) {
  const DateTimeParts cases[] = {
      {1899, 12, 30, 0, 0, 0, 0},      {2021, 6, 9, 18, 0, 5, 0},  {1900, 1, 1, 23, 59, 59, 999},
      {1899, 12, 29, 6, 0, 0, 0},      {1753, 1, 1, 12, 30, 0, 1}, {2000, 2, 29, 0, 0, 0, 500},
      {9999, 12, 31, 23, 59, 59, 999},
  };
  for (const auto& p : cases) {
    EXPECT_EQ(DecodeDateTime(EncodeDateTime(p)), p) << p.year << "-" << p.month << "-" << p.day;
  }
  EXPECT_DOUBLE_EQ(EncodeDate(2021, 6, 9), 44356.0);
  // A negative day count keeps a forward-counting time of day.
  EXPECT_DOUBLE_EQ(EncodeDateTime({1899, 12, 29, 6, 0, 0, 0}), -1.25);
  EXPECT_DOUBLE_EQ(TimeOf(-1.25), 0.25);
  EXPECT_DOUBLE_EQ(DateOf(44356.75), 44356.0);
}

TEST(DateTime, FormatPatterns) {
  const TDateTime dt = EncodeDateTime({2020, 1, 2, 8, 5, 59, 7});
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", dt), "2020-01-02 08:05:59.007");
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:mm", dt), "2020-01-02 08:05");  // mm after hh is minutes
  EXPECT_EQ(FormatDateTime("hh:nn", EncodeTime(7, 5, 0, 0)), "07:05");
  EXPECT_EQ(FormatDateTime("hh:nn:ss.zzz", 0.75), "18:00:00.000");
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd", EncodeDateTime({999, 12, 31, 0, 0, 0, 0})), "0999-12-31");
  EXPECT_EQ(FormatDateTime("yyyy", EncodeDateTime({12345, 1, 1, 0, 0, 0, 0})), "12345");
}

TEST(DateTime, ParseVersionText) {
  DateTimeParts p;
  ASSERT_TRUE(ParseDateTimeText("2021-06-09 13:12:28", p));
  EXPECT_EQ(p, (DateTimeParts{2021, 6, 9, 13, 12, 28, 0}));
  for (const char* bad : {"2021-06-09 13:12", "2021-13-09 13:12:28", "2021-02-30 00:00:00",
                          "2021-06-09T13:12:28", "2021-06-09 24:00:00", "", "2021-06-09 13:12:2x"}) {
    EXPECT_FALSE(ParseDateTimeText(bad, p)) << bad;
  }
}
