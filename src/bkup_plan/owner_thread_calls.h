#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// Code that other threads ask one thread (the owner, the window's thread) to
// run, each caller waiting until its call has run. The owner runs them from
// its event loop, and also while it waits for something else with
// ServeUntil(), so that a caller is served while the owner waits for the
// end of the backup thread.
class TOwnerThreadCalls {
 public:
  // wake: called on a caller's thread after it queued a call; it must make
  // the owner's event loop call RunPending() soon, without waiting for it.
  explicit TOwnerThreadCalls(std::function<void()> wake);
  ~TOwnerThreadCalls();  // Close()
  TOwnerThreadCalls(const TOwnerThreadCalls&) = delete;
  TOwnerThreadCalls& operator=(const TOwnerThreadCalls&) = delete;

  // Any thread but the owner: runs call on the owner's thread and returns
  // when it has run, raising again what it raised. False when the calls were
  // closed before it ran.
  bool Call(std::function<void()> call);

  // Owner: runs the calls queued so far, one after the other.
  void RunPending();
  // Owner: runs calls as they come until done() holds. done() is tested
  // after each call and after each Notify(); a call may itself wait here.
  void ServeUntil(const std::function<bool()>& done);
  // Any thread: makes a ServeUntil() test its condition again.
  void Notify();

  // Owner, before any other thread uses the object: from now on
  // ServeUntil() runs the owner's own event loop through runUntil, which
  // serves the calls (wake() posts their turn) and everything else of the
  // owner's thread, so that its windows keep answering while it waits;
  // Notify() wakes that loop through wake().
  void SetEventLoop(std::function<void(const std::function<bool()>& done)> runUntil);

  // Owner: the queued calls and every later one return false without
  // running, until Open().
  void Close();
  void Open();

 private:
  struct Pending;

  std::function<void()> wake_;
  std::function<void(const std::function<bool()>& done)> runUntil_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Pending>> queue_;
  uint64_t notifications_ = 0;
  bool closed_ = false;
};
