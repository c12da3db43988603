#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

// Polls cond for up to 30 seconds.
template <class Cond>
bool eventually(Cond cond) {
  for (int i = 0; i < 3000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

}  // namespace testsupport
