/*
 * Reads the system clock and converts it to local time.
 */
#include "platform/local_time.h"

#include <sys/time.h>

#include <ctime>

namespace platform {

LocalClockReading localClockNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  localtime_r(&ts.tv_sec, &tm);
  // tm counts years from 1900 and months from 0; nanoseconds are cut to whole milliseconds, 0 to
  // 999.
  return {tm.tm_year + 1900,
          tm.tm_mon + 1,
          tm.tm_mday,
          tm.tm_hour,
          tm.tm_min,
          tm.tm_sec,
          static_cast<int>(ts.tv_nsec / 1000000)};
}

// Positive east of Greenwich, with daylight saving included when in force.
int64_t currentUtcOffsetSeconds() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return tm.tm_gmtoff;
}

}  // namespace platform
