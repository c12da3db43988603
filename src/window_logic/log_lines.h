#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "window_logic/main_view.h"

// Colour class of a rendered log line, by the level tags it contains
// anywhere (also inside the text): "[警告]" first, then "[错误]", then
// "[成功]".
TLogLineColour LogLineColour(std::string_view line);

// The rendered log lines with their colours, for the log view.
std::vector<TLogLine> LogLines(std::vector<std::string> lines);
