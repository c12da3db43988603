/*
 * Reads the local wall clock and the current distance of local time from UTC.
 */
#include "platform/local_time.h"

#include <windows.h>

namespace platform {

LocalClockReading localClockNow() {
  SYSTEMTIME st{};
  ::GetLocalTime(&st);
  return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

int64_t currentUtcOffsetSeconds() {
  TIME_ZONE_INFORMATION zone{};
  LONG bias = 0;  // minutes to add to local time to get UTC
  switch (::GetTimeZoneInformation(&zone)) {
    case TIME_ZONE_ID_STANDARD:
      bias = zone.Bias + zone.StandardBias;
      break;
    case TIME_ZONE_ID_DAYLIGHT:
      bias = zone.Bias + zone.DaylightBias;
      break;
    // The zone has no daylight saving, so only the base bias counts.
    case TIME_ZONE_ID_UNKNOWN:
      bias = zone.Bias;
      break;
    default:
      return 0;
  }
  // Windows counts the other way round: a bias of -120 minutes gives 7200 seconds.
  return -static_cast<int64_t>(bias) * 60;
}

}  // namespace platform
