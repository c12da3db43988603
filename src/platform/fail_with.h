#pragma once

#include <string>
#include <utility>

namespace platform {

// Platform calls report a failure as false plus, when the caller asks for
// it, the reason: `return failWith(reason, "…");`.
inline bool failWith(std::string* reason, std::string text) {
  if (reason) *reason = std::move(text);
  return false;
}

}  // namespace platform
