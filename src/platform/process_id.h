#pragma once

#include <cstdint>

namespace platform {

// The identifier of the running process.
int64_t currentProcessId();

}  // namespace platform
