/*
 * Rebuilds the path of the guard's lock file and asks the platform layer whether it is held;
 * without a usable directory the answer is Unknown, not "free".
 */
#include "single_instance/instance_probe.h"

#include "platform/paths.h"
#include "platform/temp_dir.h"
#include "single_instance/si_messages.h"

platform::HoldState ProbeRunningInstance(const std::string& executableFileName, std::string exchangeDir,
                                         std::string* error) {
  if (exchangeDir.empty()) {
    std::string reason;
    exchangeDir = platform::userTempDir(&reason);
    if (exchangeDir.empty()) {
      if (error) *error = "no usable temporary directory: " + reason;
      return platform::HoldState::Unknown;
    }
  }
  // The name must match the guard's exactly, hence the shared singleInstanceId(): "tool.exe" gives
  // "SI_tool_exe".
  const std::string lock = platform::withTrailingDelimiter(std::move(exchangeDir)) +
                           single_instance::singleInstanceId(executableFileName);
  return platform::exclusiveHoldOf(lock, error);
}
