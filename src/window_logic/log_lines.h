#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "window_logic/main_view.h"

// Colour class of a rendered log record, by the level tags it contains
// anywhere (also inside the text): "[警告]" first, then "[错误]", then
// "[成功]".
TLogLineColour LogLineColour(std::string_view line);

// The rendered log records with their colours, one item per record, for the
// log view.
std::vector<TLogLine> LogLines(std::vector<std::string> lines);

// One screen line of the log view. A record whose text holds line breaks
// (git's output does) takes several screen lines: all of them in the
// record's colour, and only the first one numbered.
struct TLogScreenLine {
  std::string text;
  TLogLineColour colour = TLogLineColour::Normal;
  size_t recordNumber = 0;  // from 1 on the record's first line; 0 on its continuation lines
  friend bool operator==(const TLogScreenLine&, const TLogScreenLine&) = default;
};

// The screen lines of the records, in order. A line break is "\n" or
// "\r\n"; a break at the very end of a record gives no empty line.
std::vector<TLogScreenLine> LogScreenLines(const std::vector<TLogLine>& records);
