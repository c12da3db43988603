// Calls that other threads make on the owner's thread.

#include "bkup_plan/owner_thread_calls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "support/fake_clock.h"

namespace {

using testsupport::eventually;

TEST(OwnerThreadCalls, ACallRunsOnTheOwnerAndItsErrorReachesTheCaller) {
  std::atomic<int> wakes{0};
  TOwnerThreadCalls calls([&] { ++wakes; });
  int served = 0;
  std::thread::id ranOn;
  // Call is made from a second thread, since this one has to be free to serve it.
  auto caller = std::async(std::launch::async, [&] {
    return calls.Call([&] {
      ranOn = std::this_thread::get_id();
      ++served;
    });
  });
  calls.ServeUntil([&] { return served == 1; });
  EXPECT_TRUE(caller.get());
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(wakes, 1);  // the owner's loop was asked to serve it

  auto failing = std::async(std::launch::async, [&] {
    return calls.Call([&] {
      ++served;
      throw std::runtime_error("store unreadable");
    });
  });
  // The count goes up before the throw, so the condition is met though the call fails.
  calls.ServeUntil([&] { return served == 2; });
  try {
    failing.get();
    ADD_FAILURE() << "no error reached the caller";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "store unreadable");
  }
}

TEST(OwnerThreadCalls, ClosingFailsTheWaitingCallsAndLaterOnesUntilOpened) {
  std::atomic<bool> queued{false};
  TOwnerThreadCalls calls([&] { queued = true; });
  std::atomic<int> ran{0};
  auto waiting = std::async(std::launch::async, [&] { return calls.Call([&] { ++ran; }); });
  // Closing waits for the wake, which shows that the call was queued; closed earlier, the call
  // could be refused on arrival and the waiting case would go untested.
  ASSERT_TRUE(eventually([&] { return queued.load(); }));
  calls.Close();
  EXPECT_FALSE(waiting.get());
  EXPECT_FALSE(calls.Call([&] { ++ran; }));
  // Serving after the close must find nothing to run: a call whose caller was told false may not
  // take effect later.
  calls.RunPending();
  EXPECT_EQ(ran, 0);

  calls.Open();
  auto later = std::async(std::launch::async, [&] { return calls.Call([&] { ++ran; }); });
  calls.ServeUntil([&] { return ran == 1; });
  EXPECT_TRUE(later.get());
}

}  // namespace
