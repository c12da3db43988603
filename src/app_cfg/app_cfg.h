#pragma once

#include <memory>
#include <string>
#include <vector>

// Per-user directories and the configuration object.

// {LocalAppData}/岚舟实业有限公司/岚舟智慧生产系统/电脑维护工具/ (with a trailing
// delimiter); the executable's directory when the platform has no such folder.
std::string AppConfigDir();

// An ordered list of text lines kept in 电脑维护工具.cfg. The system defines no
// entries of its own: the file is read when it exists and written back only if
// something changed the list.
class TAppConfig {
 public:
  TAppConfig();                               // FileName from AppConfigDir(), then Load
  explicit TAppConfig(std::string fileName);  // for tools and tests
  ~TAppConfig();                              // Save, then free
  TAppConfig(const TAppConfig&) = delete;
  TAppConfig& operator=(const TAppConfig&) = delete;

  // The product-family directory, with a trailing delimiter.
  static std::string FamilyDir();
  // FamilyDir()/DBClient/<client library file>; creates the DBClient folder.
  static std::string LibMySQLPath();

  void Load();
  void Save();

  const std::string& FileName() const { return fileName_; }
  bool Modified() const { return modified_; }
  const std::vector<std::string>& Lines() const { return lines_; }

  // name=value access; setting a value marks the list modified.
  std::string Value(const std::string& name) const;
  void SetValue(const std::string& name, const std::string& value);

  // Line splitting of the file format: a line ends at CR LF, LF or CR.
  static std::vector<std::string> SplitLines(const std::string& text);

 private:
  std::string fileName_;
  std::vector<std::string> lines_;
  bool modified_ = false;
};

// The single configuration object, alive between AppCfgStartup and AppCfgShutdown.
TAppConfig* AppConfig();
// Creates the per-user configuration directory (a failure shows when a unit
// writes into it), then loads the configuration object.
void AppCfgStartup();
void AppCfgShutdown();
