/*
 * Widens the result of getpid to a fixed 64-bit type.
 */
#include "platform/process_id.h"

#include <unistd.h>

namespace platform {

int64_t currentProcessId() {
  return static_cast<int64_t>(::getpid());
}

}  // namespace platform
