#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Definitions shared by every unit: log levels, execution results, the names
// the system identifies itself by and the identity of the running build.

enum TLogLevel { llInfo = 0, llSucc = 1, llWarn = 2, llError = 3 };
enum TExecResult { erNotExecuted = 0, erSucceeded = 1, erFailed = 2 };

inline constexpr std::array<std::string_view, 4> LogLevelNames = {"信息", "成功", "警告", "错误"};
inline constexpr std::array<std::string_view, 3> ExecResultNames = {"尚未执行", "成功", "失败"};

inline constexpr std::string_view AppTitle = "岚舟电脑维护精灵";
// The control channel: the daemon serves AppTitle; the companion program
// serves the reply channel.
inline constexpr std::string_view ReplyServerID = "岚舟电脑维护精灵应答";
inline constexpr std::string_view AppVendorNameText = "岚舟实业有限公司";
inline constexpr std::string_view AppFamilyName = "岚舟智慧生产系统";
inline constexpr std::string_view AppToolName = "电脑维护工具";
inline constexpr std::string_view ReleaseSuffix = "发行版";

// Title of the upgrade tool in the software library.
inline constexpr std::string_view SwapLauncherTitle = "swap_launcher";

// Version string of this build, yyyy-mm-dd hh:nn:ss, fixed at configure time.
extern const std::string_view BuildVersion;
// Platform tag of this build ("Win64" on 64-bit Windows, "Linux64" on Linux x86-64).
extern const std::string_view TargetPlatform;
// Platform tag under which the upgrade tool is fetched and published
// ("Win32" on Windows, "Linux64" on Linux).
extern const std::string_view ToolPlatform;
// Local file name of the upgrade tool ("swap_launcher.exe" on Windows,
// "swap_launcher" on Linux).
extern const std::string_view ToolFileName;

// The application's title, set once at start-up (defaults to AppTitle).
void SetApplicationTitle(std::string title);
std::string ApplicationTitle();

// The application's current title followed by "发行版".
std::string ReleaseTitle();

// Vendor and application-name providers of the per-user directory rule.
std::string AppVendorName();
std::string AppProductPath();  // "岚舟智慧生产系统" + delimiter + "电脑维护工具"

// Byte-wise (ordinal) comparison of version strings: <0, 0, >0.
int CompareVersions(std::string_view a, std::string_view b);
inline bool IsNewerVersion(std::string_view candidate, std::string_view current) {
  return CompareVersions(candidate, current) > 0;
}

// True for a version string of exactly the form yyyy-mm-dd hh:nn:ss naming
// a real date and time: the only form the library's versions may take, so
// that their byte order is their time order.
bool IsVersionStamp(std::string_view version);

// A version string read as local time, converted to UTC with the current
// offset, in whole seconds since the Unix epoch. Throws std::invalid_argument
// when the text does not match yyyy-mm-dd hh:nn:ss.
int64_t VersionToUnixSeconds(std::string_view version);
int64_t BuildVersionNum();

// "%s【版本：%s/%s】" with ReleaseTitle, BuildVersion, TargetPlatform.
std::string MainWindowCaption();
// "%s/%s版" with the application's title and TargetPlatform.
std::string TrayHint();
