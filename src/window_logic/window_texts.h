#pragma once

// The texts of the window's own widgets, one list for both views (as the
// colours in window_colours.h), so that a caption changes in one place. UTF-8;
// each view turns them into its own string type.
namespace window_texts {

// The administrator panel.
inline constexpr const char* ViewBackups = "查看自动备份";  // also the page's title
inline constexpr const char* Upload = "上传自己";

// The strip above the plans: the picture buttons' names and hints.
inline constexpr const char* RunPlan = "立即执行当前备份计划";
inline constexpr const char* Refresh = "刷新";

// The plan grid: its name for screen readers, its column titles (the first
// column holds the row's marker) and its menu.
inline constexpr const char* PlanGrid = "备份计划";
inline constexpr const char* GridTitles[] = {"",         "用户名",  "计划每日\n备份时间", "上次执行时间",
                                             "执行结果", "备份目录"};
inline constexpr const char* RunPlanFromMenu = "立即执行当前计划";

// The log: its title, also its name for screen readers, and its button.
inline constexpr const char* BackupLog = "备份日志";
inline constexpr const char* ClearLog = "清除日志";

// The notification-area icon's menu.
inline constexpr const char* OpenProgram = "打开程序";
inline constexpr const char* ExitProgram = "退出程序";

}  // namespace window_texts
