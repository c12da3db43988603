/*
 * Reads the per-command git time limit from the configuration, falling back to the default for
 * unusable text.
 */
#include "bkup_plan/git_command_timeout.h"

#include <charconv>
#include <string>

#include "app_cfg/app_cfg.h"
#include "shell_utils/shell_utils.h"

std::chrono::milliseconds GitCommandTimeout(const TAppConfig* config) {
  if (config == nullptr) return DefaultShellCommandTimeout;
  const std::string text = config->Value(GitCommandTimeoutEntry);
  int minutes = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, minutes);
  // ptr != end rejects trailing characters, so "30m" gets the default, while ec catches
  // non-numbers and int overflow.
  if (text.empty() || ec != std::errc() || ptr != end || minutes < 1 || minutes > 7 * 24 * 60)
    return DefaultShellCommandTimeout;
  return std::chrono::minutes(minutes);
}
