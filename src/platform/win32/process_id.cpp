/*
 * Widens Win32's unsigned 32-bit process id, so it stays non-negative.
 */
#include "platform/process_id.h"

#include <windows.h>

namespace platform {

int64_t currentProcessId() {
  return static_cast<int64_t>(::GetCurrentProcessId());
}

}  // namespace platform
