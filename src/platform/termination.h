#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

// Turns the platform's requests to end the process into an event the main
// loop can take up safely. On POSIX these are SIGTERM (sent for example at
// session logout) and SIGINT; their handler only writes a byte into a pipe,
// whose read end the main loop watches.
//
// At most one object may be installed at a time; the destructor puts back the
// previous signal dispositions.
class TerminationRequests {
 public:
  TerminationRequests();
  ~TerminationRequests();
  TerminationRequests(const TerminationRequests&) = delete;
  TerminationRequests& operator=(const TerminationRequests&) = delete;

  // Starts catching the requests; false (with a reason in *error) on failure
  // or when another object is already installed.
  bool install(std::string* error = nullptr);

  // A descriptor that becomes readable when a request arrives, or -1 where
  // the platform has none; callers without one use setNotify() instead.
  int notifyDescriptor() const;

  // Where there is no descriptor: onRequest runs on the thread that received
  // the request (a console control, the session's end), after the request is
  // recorded; it must only post to the main loop, which then takes it. Set
  // it before install(). Unused where a descriptor exists.
  void setNotify(std::function<void()> onRequest);

  // True once for every batch of requests that arrived since the last call;
  // empties the descriptor's pending data.
  bool takeRequest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
