#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A local date and time as a day count from 1899-12-30 00:00 with the time of
// day as the fraction. A time of day is the fraction alone. For negative day
// counts the fraction still counts forward from midnight (-1.25 is
// 1899-12-29 06:00).
using TDateTime = double;

inline constexpr int64_t MSecsPerDay = 86400000;
inline constexpr int64_t SecsPerDay = 86400;
// 1970-01-01 in the day count.
inline constexpr int64_t UnixDateDelta = 25569;

struct DateTimeParts {
  int year = 1899;
  int month = 12;
  int day = 30;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int msec = 0;
  friend bool operator==(const DateTimeParts&, const DateTimeParts&) = default;
};

// Days since 1899-12-30 of a proleptic Gregorian date (no range check).
int64_t DaysFromCivil(int year, int month, int day);
bool IsValidDate(int year, int month, int day);

TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
TDateTime EncodeDateTime(const DateTimeParts& p);
// Splits into parts, rounding to the nearest millisecond.
DateTimeParts DecodeDateTime(TDateTime dt);

// Largest distance from 1899-12-30, in days, of a date-time this system
// handles (far beyond year 9999, well inside the millisecond count's range).
inline constexpr double MaxDateTimeDays = 1.0e9;
// A finite date-time within MaxDateTimeDays. Others (NaN from a damaged
// file) are no point in time: they compare false with every date-time and
// are formatted as day 0.
bool IsValidDateTime(TDateTime dt);

// A date-time as a whole millisecond count and back (the same rounding as the
// table files use: half away from zero, day truncated toward zero).
int64_t DateTimeToMSecs(TDateTime dt);

// Midnight of the date and the fraction of the day.
TDateTime DateOf(TDateTime dt);
TDateTime TimeOf(TDateTime dt);

// Current local date-time from the system clock.
TDateTime NowLocal();

// Patterns: yyyy, mm (month; minutes right after hh), dd, hh, nn, ss, zzz,
// always zero-padded; every other character is copied.
std::string FormatDateTime(std::string_view pattern, TDateTime dt);

// Parses exactly "yyyy-mm-dd hh:nn:ss" into a valid date and time.
bool ParseDateTimeText(std::string_view text, DateTimeParts& out);

// Local date and time converted to UTC with the computer's current offset,
// in whole seconds since the Unix epoch (milliseconds dropped).
int64_t LocalPartsToUnixSeconds(const DateTimeParts& p);
int64_t LocalDateTimeToUnixSeconds(TDateTime dt);
