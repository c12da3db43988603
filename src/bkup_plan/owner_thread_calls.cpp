/*
 * Passes calls from other threads to one owner thread through a queue guarded by mutex_. Call()
 * queues a shared Pending record, wakes the owner and blocks; RunPending() takes records off, runs
 * them and marks them finished. One condition variable carries the news both ways, so each waiter
 * tests its own condition again after a wake-up.
 */
#include "bkup_plan/owner_thread_calls.h"

#include <exception>
#include <utility>

struct TOwnerThreadCalls::Pending {
  std::function<void()> call;
  bool finished = false;
  bool ran = false;
  std::exception_ptr error;
};

TOwnerThreadCalls::TOwnerThreadCalls(std::function<void()> wake) : wake_(std::move(wake)) {}

TOwnerThreadCalls::~TOwnerThreadCalls() {
  Close();
}

bool TOwnerThreadCalls::Call(std::function<void()> call) {
  auto pending = std::make_shared<Pending>();
  pending->call = std::move(call);
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Tested under the same lock as the push, so a record is either refused here or in the queue
    // where Close() finds it.
    if (closed_) return false;
    queue_.push_back(pending);
  }
  changed_.notify_all();
  if (wake_) wake_();
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return pending->finished; });
  if (pending->error) std::rethrow_exception(pending->error);
  return pending->ran;
}

void TOwnerThreadCalls::RunPending() {
  for (;;) {
    std::shared_ptr<Pending> pending;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (queue_.empty()) return;
      pending = std::move(queue_.front());
      queue_.pop_front();
    }
    std::exception_ptr error;
    try {
      // Runs unlocked, so that others can queue meanwhile and the call may itself enter
      // ServeUntil().
      pending->call();
    } catch (...) {
      error = std::current_exception();
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      pending->finished = true;
      pending->ran = true;
      pending->error = error;
    }
    changed_.notify_all();
  }
}

void TOwnerThreadCalls::SetEventLoop(std::function<void(const std::function<bool()>& done)> runUntil) {
  runUntil_ = std::move(runUntil);
}

void TOwnerThreadCalls::ServeUntil(const std::function<bool()>& done) {
  if (runUntil_) {
    RunPending();
    runUntil_(done);
    return;
  }
  for (;;) {
    uint64_t seen;
    {
      // Taken before done() is tested, so that a Notify() after the test
      // still ends the wait below.
      const std::lock_guard<std::mutex> lock(mutex_);
      seen = notifications_;
    }
    RunPending();
    if (done()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !queue_.empty() || notifications_ != seen; });
  }
}

void TOwnerThreadCalls::Notify() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // A count, not a flag, so nested ServeUntil() waits each see it: one that read 4 goes on once
    // it is 5.
    ++notifications_;
  }
  changed_.notify_all();
  // An owner inside runUntil_ does not wait on changed_, so its loop needs wake_ as well.
  if (runUntil_ && wake_) wake_();
}

void TOwnerThreadCalls::Close() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    // With ran still false, the waiting Call() returns false.
    for (const auto& pending : queue_) pending->finished = true;
    queue_.clear();
  }
  changed_.notify_all();
}

void TOwnerThreadCalls::Open() {
  const std::lock_guard<std::mutex> lock(mutex_);
  closed_ = false;
}
