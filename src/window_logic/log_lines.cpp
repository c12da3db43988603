/*
 * Turns rendered log records into what the log view draws. LogLines gives each record one colour,
 * found by searching its text for level tags; LogScreenLines then splits the records at their line
 * breaks and copies that colour to every piece.
 */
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
    // Read before the move below, which leaves the string's content unspecified.
    const TLogLineColour colour = LogLineColour(line);
    result.push_back({std::move(line), colour});
  }
  return result;
}

std::vector<TLogScreenLine> LogScreenLines(const std::vector<TLogLine>& records) {
  std::vector<TLogScreenLine> result;
  result.reserve(records.size());
  for (size_t record = 0; record < records.size(); ++record) {
    const std::string_view text = records[record].text;
    size_t start = 0;
    // The body runs at least once, so an empty record still gives one numbered, empty line.
    do {
      size_t end = text.find('\n', start);
      const size_t next = end == std::string_view::npos ? text.size() : end + 1;
      if (end == std::string_view::npos) end = text.size();
      if (end > start && text[end - 1] == '\r') --end;
      // For the first record "a\r\nb\n" this adds "a" with number 1, then "b" with 0; start is
      // then 5, the text's size, and the loop ends.
      result.push_back({std::string(text.substr(start, end - start)), records[record].colour,
                        start == 0 ? record + 1 : 0});
      start = next;
    } while (start < text.size());
  }
  return result;
}
