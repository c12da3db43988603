/*
 * Picks the text by the count's sign: 3 gives "有3台电脑报告备份问题".
 */
#include "window_logic/fleet_line.h"

std::string FleetLine(int problems) {
  if (problems < 0) return {};
  if (problems == 0) return "没有电脑报告备份问题";
  return "有" + std::to_string(problems) + "台电脑报告备份问题";
}
