/*
 * Converts between calendar fields, text, Unix seconds and a TDateTime, a double counting days
 * from 1899-12-30 with the time of day as its fraction. Formatting and decoding first round to
 * whole milliseconds and then split into day and time; encoding does the reverse. Before day zero
 * the fraction still counts forward through the day, so -1.25 means 06:00 on day -1, and the
 * encoding, decoding and splitting functions must keep to this same rule.
 */
#include "app_def/date_time.h"

#include <cmath>

#include "platform/local_time.h"

namespace {

int64_t roundHalfAwayFromZero(double v) {
  return static_cast<int64_t>(v < 0 ? v - 0.5 : v + 0.5);
}

// Inverse of DaysFromCivil (H. Hinnant's algorithm, shifted to 1899-12-30).
void civilFromDays(int64_t days, int& year, int& month, int& day) {
  int64_t z = days - UnixDateDelta + 719468;
  // Shifting negative values first makes the truncating division round down, so doe stays within 0
  // to 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The corrections remove leap days before dividing by 365. On the last day of an era, 146096,
  // they give 145999 / 365 = 399; without the final term it would be 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months are numbered from March = 0, which puts the leap day at the end of the year; January
  // and February therefore belong to the next civil year below.
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

// value with at least width digits, zeros in front; a minus sign counts
// towards the width, as with printf's "%0*lld". Called for every field of
// every log line, hence no printf.
void appendPadded(std::string& out, int64_t value, int width) {
  char digits[24];
  int n = 0;
  // Negating in unsigned arithmetic avoids overflow for the smallest int64_t.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // Runs at least once, so zero yields a digit. Digits are collected last first and copied out in
  // reverse; -5 with width 4 becomes "-005".
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) {
    out += '-';
    --width;
  }
  for (int pad = width - n; pad > 0; --pad) out += '0';
  while (n > 0) out += digits[--n];
}

}  // namespace

int64_t DaysFromCivil(int year, int month, int day) {
  const int64_t y = static_cast<int64_t>(year) - (month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t mp = (month + 9) % 12;
  // (153 * mp + 2) / 5 is the number of days before month mp, counted from March: 31 for April, 61
  // for May. For 2000-02-29, mp is 11 and doy is 337 + 28 = 365.
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + UnixDateDelta;
}

bool IsValidDate(int year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + ((month == 2 && leap) ? 1 : 0);
}

TDateTime EncodeDate(int year, int month, int day) {
  return static_cast<TDateTime>(DaysFromCivil(year, month, day));
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  const int64_t ms = ((static_cast<int64_t>(hour) * 60 + minute) * 60 + second) * 1000 + msec;
  // The time becomes a fraction of a day: 18:00 is 64800000 / 86400000 = 0.75. Fields are not
  // range-checked here.
  return static_cast<double>(ms) / static_cast<double>(MSecsPerDay);
}

TDateTime EncodeDateTime(const DateTimeParts& p) {
  const TDateTime date = EncodeDate(p.year, p.month, p.day);
  const TDateTime time = EncodeTime(p.hour, p.minute, p.second, p.msec);
  // On negative days the time is subtracted: day -1 at 06:00 is -1.25, whereas adding would give
  // -0.75, which decodes as 18:00 on day 0.
  return date < 0 ? date - time : date + time;
}

bool IsValidDateTime(TDateTime dt) {
  return std::fabs(dt) <= MaxDateTimeDays;  // false for NaN
}

int64_t DateTimeToMSecs(TDateTime dt) {
  // Keeps NaN and out-of-range values away from the integer cast; they come out as day zero,
  // midnight.
  if (!IsValidDateTime(dt)) return 0;
  return roundHalfAwayFromZero(dt * static_cast<double>(MSecsPerDay));
}

DateTimeParts DecodeDateTime(TDateTime dt) {
  const int64_t m = DateTimeToMSecs(dt);
  // Division truncates towards zero, matching the sign rule: -1.25 is -108000000 ms, giving day -1
  // and a remainder of 21600000 ms, 06:00. Since rounding came first, a value just short of
  // midnight carries into the next day instead of showing 24:00.
  const int64_t days = m / MSecsPerDay;
  int64_t t = (m < 0 ? -m : m) % MSecsPerDay;
  DateTimeParts p;
  civilFromDays(days, p.year, p.month, p.day);
  p.msec = static_cast<int>(t % 1000);
  t /= 1000;
  p.second = static_cast<int>(t % 60);
  t /= 60;
  p.minute = static_cast<int>(t % 60);
  p.hour = static_cast<int>(t / 60);
  return p;
}

TDateTime DateOf(TDateTime dt) {
  return std::trunc(dt);
}

TDateTime TimeOf(TDateTime dt) {
  // Drops the sign, so -1.25 gives 0.25, the same 06:00 that DecodeDateTime reports.
  return std::fabs(dt - std::trunc(dt));
}

TDateTime NowLocal() {
  const platform::LocalClockReading now = platform::localClockNow();
  DateTimeParts p;
  p.year = now.year;
  p.month = now.month;
  p.day = now.day;
  p.hour = now.hour;
  p.minute = now.minute;
  p.second = now.second;
  p.msec = now.msec;
  return EncodeDateTime(p);
}

std::string FormatDateTime(std::string_view pattern, TDateTime dt) {
  const DateTimeParts p = DecodeDateTime(dt);
  std::string out;
  out.reserve(pattern.size() + 8);
  // Set by "hh" and cleared by the other tokens, but not by literal characters, so in "yyyy-mm-dd
  // hh:mm" the first "mm" is the month and the second the minute.
  bool afterHour = false;
  size_t i = 0;
  auto startsWith = [&](std::string_view token) { return pattern.substr(i, token.size()) == token; };
  while (i < pattern.size()) {
    if (startsWith("yyyy")) {
      appendPadded(out, p.year, 4);
      i += 4;
      afterHour = false;
    } else if (startsWith("mm")) {
      appendPadded(out, afterHour ? p.minute : p.month, 2);
      i += 2;
      afterHour = false;
    } else if (startsWith("dd")) {
      appendPadded(out, p.day, 2);
      i += 2;
      afterHour = false;
    } else if (startsWith("hh")) {
      appendPadded(out, p.hour, 2);
      i += 2;
      afterHour = true;
    } else if (startsWith("nn")) {
      appendPadded(out, p.minute, 2);
      i += 2;
      afterHour = false;
    } else if (startsWith("ss")) {
      appendPadded(out, p.second, 2);
      i += 2;
      afterHour = false;
    } else if (startsWith("zzz")) {
      appendPadded(out, p.msec, 3);
      i += 3;
      afterHour = false;
    } else {
      out += pattern[i++];
    }
  }
  return out;
}

bool ParseDateTimeText(std::string_view text, DateTimeParts& out) {
  // yyyy-mm-dd hh:nn:ss
  static constexpr std::string_view shape = "dddd-dd-dd dd:dd:dd";
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    const char c = text[i];
    // After this check each position holds a digit or the expected separator, so num can read
    // fixed positions without further tests.
    if (shape[i] == 'd' ? (c < '0' || c > '9') : c != shape[i]) return false;
  }
  auto num = [&](size_t pos, size_t len) {
    int v = 0;
    for (size_t i = pos; i < pos + len; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  DateTimeParts p;
  p.year = num(0, 4);
  p.month = num(5, 2);
  p.day = num(8, 2);
  p.hour = num(11, 2);
  p.minute = num(14, 2);
  p.second = num(17, 2);
  p.msec = 0;
  // The shape alone admits "2023-02-29 00:00:00", which fails here; out is left untouched on
  // failure.
  if (!IsValidDate(p.year, p.month, p.day) || p.hour > 23 || p.minute > 59 || p.second > 59) return false;
  out = p;
  return true;
}

int64_t LocalPartsToUnixSeconds(const DateTimeParts& p) {
  const int64_t days = DaysFromCivil(p.year, p.month, p.day) - UnixDateDelta;
  const int64_t localSeconds = days * SecsPerDay + p.hour * 3600 + p.minute * 60 + p.second;
  // The offset is the one in force now, not on the given date. With an offset of 28800, 1970-01-01
  // 08:00:00 gives 0.
  return localSeconds - platform::currentUtcOffsetSeconds();
}

int64_t LocalDateTimeToUnixSeconds(TDateTime dt) {
  DateTimeParts p = DecodeDateTime(dt);
  p.msec = 0;
  return LocalPartsToUnixSeconds(p);
}
