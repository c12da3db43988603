#include "window_logic/log_lines.h"

#include "app_def/app_def.h"

namespace {

// "[" + the level's display name + "]", as in a rendered log line.
std::string levelTag(TLogLevel level) {
  return "[" + std::string(LogLevelNames[static_cast<size_t>(level)]) + "]";
}

}  // namespace

TLogLineColour LogLineColour(std::string_view line) {
  // The bracketed level names the store renders into each line, in the
  // order in which they decide the colour.
  static const struct {
    std::string tag;
    TLogLineColour colour;
  } kTags[] = {{levelTag(llWarn), TLogLineColour::Warning},
               {levelTag(llError), TLogLineColour::Error},
               {levelTag(llSucc), TLogLineColour::Success}};
  for (const auto& [tag, colour] : kTags) {
    if (line.find(tag) != std::string_view::npos) return colour;
  }
  return TLogLineColour::Normal;
}

std::vector<TLogLine> LogLines(std::vector<std::string> lines) {
  std::vector<TLogLine> result;
  result.reserve(lines.size());
  for (std::string& line : lines) {
    const TLogLineColour colour = LogLineColour(line);
    result.push_back({std::move(line), colour});
  }
  return result;
}
