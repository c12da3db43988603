/*
 * Works out the per-user directories and keeps a configuration file in memory as an ordered list
 * of lines. Load fills the list, SetValue edits it and raises the modified flag, and Save writes
 * only while that flag is up, so a session without edits leaves the file alone. AppCfgStartup
 * creates the directory before building the object, whose destructor saves when AppCfgShutdown
 * drops it.
 */
#include "app_cfg/app_cfg.h"

#include <fstream>
#include <sstream>

#include "app_def/app_def.h"
#include "platform/file_ops.h"
#include "platform/paths.h"

namespace {

std::string executableDir() {
  const std::string exe = platform::executablePath();
  const auto pos = exe.find_last_of(platform::pathDelimiter());
  // Keeps the final delimiter so that callers can append a file name directly; a path without one
  // gives an empty string, which makes later names relative to the current directory.
  return pos == std::string::npos ? std::string() : exe.substr(0, pos + 1);
}

// The directory rule with a given application-name level.
std::string userDirFor(const std::string& applicationName) {
  const std::string base = platform::localAppDataDir();
  if (base.empty()) return executableDir();
  return platform::withTrailingDelimiter(
      platform::joinPath(platform::joinPath(base, AppVendorName()), applicationName));
}

std::unique_ptr<TAppConfig> appConfig;

}  // namespace

std::string AppConfigDir() {
  return userDirFor(AppProductPath());
}

std::string TAppConfig::FamilyDir() {
  return userDirFor(std::string(AppFamilyName));
}

std::string TAppConfig::LibMySQLPath() {
  const std::string dir = FamilyDir() + "DBClient";
  platform::createDirectories(dir);
  return platform::joinPath(dir, platform::mysqlClientLibraryFileName());
}

TAppConfig::TAppConfig() : TAppConfig(AppConfigDir() + std::string(AppToolName) + ".cfg") {}

TAppConfig::TAppConfig(std::string fileName) : fileName_(std::move(fileName)) {
  Load();
}

TAppConfig::~TAppConfig() {
  try {
    Save();
  } catch (...) {
    // A configuration that cannot be written back is not worth a crash at exit.
  }
}

std::vector<std::string> TAppConfig::SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string current;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(std::move(current));
      current.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      current += c;
    }
  }
  // Text that ends with a line break adds no empty last line; blank lines in between are kept.
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

void TAppConfig::Load() {
  lines_.clear();
  std::ifstream in(platform::utf8Path(fileName_), std::ios::binary);
  if (in) {
    std::ostringstream text;
    text << in.rdbuf();
    lines_ = SplitLines(text.str());
  }
  modified_ = false;
}

void TAppConfig::Save() {
  if (!modified_) return;
  std::ofstream out(platform::utf8Path(fileName_), std::ios::binary | std::ios::trunc);
  for (const auto& line : lines_) out << line << "\r\n";
  // Flushing first lets the stream state show write errors; after a failure the flag stays set and
  // a later Save tries again.
  out.flush();
  if (out) modified_ = false;
}

std::string TAppConfig::Value(const std::string& name) const {
  for (const auto& line : lines_) {
    // The length test keeps the index in range, and the '=' check stops "ab" from matching
    // "abc=1".
    if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == '=')
      return line.substr(name.size() + 1);
  }
  return {};
}

void TAppConfig::SetValue(const std::string& name, const std::string& value) {
  for (auto& line : lines_) {
    if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == '=') {
      line = name + "=" + value;
      modified_ = true;
      return;
    }
  }
  lines_.push_back(name + "=" + value);
  modified_ = true;
}

TAppConfig* AppConfig() {
  return appConfig.get();
}

void AppCfgStartup() {
  platform::createDirectories(AppConfigDir());
  appConfig = std::make_unique<TAppConfig>();
}

void AppCfgShutdown() {
  // Runs the destructor, which saves; pointers obtained from AppConfig() are invalid afterwards.
  appConfig.reset();
}
