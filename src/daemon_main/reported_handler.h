#pragma once

#include <functional>
#include <utility>

// Runs a handler of a button, menu item, timer or queued call to completion:
// an exception it throws is shown by the default error report
// (TApplication::ShowException) here, so that none unwinds through Qt's own
// frames, and the program goes on.
void RunReported(const std::function<void()>& handler);

// handler wrapped in RunReported, for connect() and queued calls; the
// signal's arguments are not passed on.
template <class Handler>
auto Reported(Handler handler) {
  return [handler = std::move(handler)]() { RunReported(handler); };
}
