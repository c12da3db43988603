#include "bkup_plan/thread_clock.h"

#include <thread>

TDateTime TSystemClock::Now() {
  return NowLocal();
}

void TSystemClock::Sleep(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}
