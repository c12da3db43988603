#pragma once

#include <cstdint>

namespace platform {

// The wall clock in the computer's local time zone.
struct LocalClockReading {
  int year, month, day, hour, minute, second, msec;
};
LocalClockReading localClockNow();

// The computer's current offset from UTC in seconds (UTC+8 gives 28800).
int64_t currentUtcOffsetSeconds();

}  // namespace platform
