#pragma once

#include <string>
#include <vector>

#include "window_logic/main_view.h"

namespace testsupport {

// Rendered log records of 1, 3 and 14 lines (git's output spans lines, and
// its continuation lines carry no level tag) followed by an error and a
// success record, each in another colour than its neighbours.
inline std::vector<std::string> MultiLineLogRecords() {
  std::string help = "2026-12-16 17:30:01.000 [警告] 张三> git 的说明";
  for (int i = 1; i < 14; ++i) help += "\n   -" + std::to_string(i) + "  option line";
  return {
      "2026-12-16 17:30:00.000 [成功] 张三> 备份文件夹内的文件有变动",
      "2026-12-16 17:30:00.500 [信息] 张三> 输出：\nhint: Updates were rejected\r\nerror: failed to push "
      "some refs",
      help,
      "2026-12-16 17:30:02.000 [错误] 张三> 把本地备份库推送到服务器失败：",
      "2026-12-16 17:30:03.000 [成功] 张三> 备份计划完成",
  };
}

// Colour and gutter number (0: none) of each screen line of those records.
struct TExpectedScreenLine {
  TLogLineColour colour;
  size_t number;
};

inline std::vector<TExpectedScreenLine> MultiLineLogScreenLines() {
  std::vector<TExpectedScreenLine> lines = {{TLogLineColour::Success, 1},
                                            {TLogLineColour::Normal, 2},
                                            {TLogLineColour::Normal, 0},
                                            {TLogLineColour::Normal, 0},
                                            {TLogLineColour::Warning, 3}};
  for (int i = 1; i < 14; ++i) lines.push_back({TLogLineColour::Warning, 0});
  lines.push_back({TLogLineColour::Error, 4});
  lines.push_back({TLogLineColour::Success, 5});
  return lines;
}

}  // namespace testsupport
