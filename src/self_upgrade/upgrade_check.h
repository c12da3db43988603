#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app_def/app_def.h"
#include "dm_upgrader/software_lib_settings.h"
#include "platform/process.h"

class ISoftwareLibrary;

// What the upgrade check works with; the defaults of the daemon are filled
// in by DaemonUpgradeCheckEnv() of the window, tests give their own.
struct TUpgradeCheckEnv {
  ISoftwareLibrary* library = nullptr;
  SoftwareLibSettings settings;
  std::string dataDir;         // where the rollout delay and rolled-back versions are kept
  std::string executablePath;  // the running program, replaced by the upgrade
  // A log record under AppTitle.
  std::function<void(TLogLevel level, const std::string& text)> log;
  // The user's temporary directory with a trailing delimiter, "" with the
  // reason when there is none.
  std::function<std::string(std::string* error)> tempDir;
  std::function<int64_t()> nowUnixSeconds;
  // A whole number drawn uniformly from 0 to upper.
  std::function<int64_t(int64_t upper)> draw;
  // Starts the upgrade tool detached; false with the reason when it cannot.
  std::function<bool(const platform::ProcessRequest& request, std::string* error)> startDetached;
};

// The daemon's environment: the user's temporary directory, the wall clock,
// a random draw, the platform's detached start.
TUpgradeCheckEnv DaemonUpgradeCheckEnv(ISoftwareLibrary& library, SoftwareLibSettings settings,
                                       std::string dataDir, std::string executablePath,
                                       std::function<void(TLogLevel, const std::string&)> log);

// The periodic check for a newer build of the daemon in the software library
// while its window is hidden. When one is found (and not rolled back on this
// computer before, and its rollout delay has passed) it fetches the upgrade
// tool and the build with their signatures, verifies both against the
// trusted keys and starts the tool with the build's path and the running
// program's path; the caller then ends the program.
//
// It never throws and never blocks for longer than the library's work: every
// failure becomes one llError record, written once per kind of failure until
// the kind changes or a check succeeds again, so a hidden daemon neither
// nags nor floods its log.
class TUpgradeCheck {
 public:
  explicit TUpgradeCheck(TUpgradeCheckEnv env);

  // True when the upgrade tool was started: the program must end now.
  bool CheckForUpgrade();

  // The rollout spread's delay of version on this computer, drawn once and
  // kept in the data folder ("upgrade_rollout.txt"): the Unix time from
  // which it may be installed.
  int64_t RolloutDueTime(const std::string& version);

 private:
  enum class Failure {
    None,
    Settings,
    Keys,
    Unreachable,
    LoginRefused,
    Library,
    TempDir,
    Download,
    Signature,
    Start
  };
  bool check();
  void fail(Failure kind, const std::string& text);
  std::string download(const std::string& dir, const std::string& title, const std::string& platform);
  // Verifies file against the signature row of title; false after logging.
  bool verified(const std::string& file, const std::string& dir, const std::string& title,
                const std::string& platform);

  TUpgradeCheckEnv env_;
  Failure lastFailure_ = Failure::None;
  bool keysWarned_ = false;
};
