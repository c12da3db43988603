#pragma once

// Messages the automatic backup thread posts to the window that owns it.
inline constexpr int WmUser = 1024;                         // first code of application messages
inline constexpr int WM_AUTO_BKUP_STARTED = WmUser + 12;    // 1036
inline constexpr int WM_AUTO_BKUP_TICK = WmUser + 13;       // 1037
inline constexpr int WM_AUTO_BKUP_PLAN_DONE = WmUser + 14;  // 1038
inline constexpr int WM_AUTO_BKUP_STOPPED = WmUser + 15;    // 1039

// Where the thread posts its messages. PostNotify is called on the thread and
// must not wait for the receiver (the window queues the message to its own
// thread).
class INotifyTarget {
 public:
  virtual ~INotifyTarget() = default;
  virtual void PostNotify(int message) = 0;
};
