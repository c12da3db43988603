#pragma once

#include <chrono>

#include "app_def/date_time.h"

// The time source and the pause of the automatic backup thread.
class IClock {
 public:
  virtual ~IClock() = default;
  // The current local date and time.
  virtual TDateTime Now() = 0;
  virtual void Sleep(std::chrono::milliseconds duration) = 0;
};

// The computer's clock and a real pause.
class TSystemClock final : public IClock {
 public:
  TDateTime Now() override;
  void Sleep(std::chrono::milliseconds duration) override;
};
