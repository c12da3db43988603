#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app_def/app_def.h"
#include "dm_upgrader/dm_upgrader.h"
#include "dm_upgrader/software_lib_settings.h"
#include "platform/process.h"
#include "self_upgrade/build_manifest.h"
#include "self_upgrade/swap_readiness.h"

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
  // False while a backup runs: the upgrade waits for a later tick, so the
  // program never ends in the middle of a backup. Unset: always idle.
  std::function<bool()> backupIdle;
  // The free bytes of a folder's file system.
  TFreeSpaceQuery freeSpace;
};

// The daemon's environment: the user's temporary directory, the wall clock,
// a random draw, the platform's detached start.
TUpgradeCheckEnv DaemonUpgradeCheckEnv(ISoftwareLibrary& library, SoftwareLibSettings settings,
                                       std::string dataDir, std::string executablePath,
                                       std::function<void(TLogLevel, const std::string&)> log);

// The upgrade tool and the build of one upgrade, fetched and verified, in a
// private directory of their own below the temporary directory.
struct TFetchedUpgrade {
  std::string dir;    // the private directory
  std::string tool;   // dir + ToolFileName
  std::string build;  // dir + DownloadedBuildName()
  TBuildManifest buildManifest;
};

// The fixed name of the downloaded build in its private directory; the
// stored file name decides no path on this computer.
std::string DownloadedBuildName();

// How long a row whose download failed its checks is left alone.
inline constexpr int64_t RefusedRowHoldSeconds = 6 * 3600;

// The periodic check for a newer build of the daemon in the software library
// while its window is hidden. When one is found (and not rolled back on this
// computer before, and its rollout delay has passed) it fetches the upgrade
// tool and the build, each only as its signed manifest describes it, into a
// fresh private directory below the temporary directory, and starts the tool
// with the build's path and the running program's path; the caller then
// ends the program.
//
// The library's newest row must carry a version of the form
// yyyy-mm-dd hh:nn:ss; a row that does not, or whose files fail their
// checks, is not fetched again until it changes or RefusedRowHoldSeconds
// pass.
//
// Before the program ends it proves that the swap can happen: no upgrade of
// this program is still unsettled (a build started by the tool runs no check
// until it has confirmed itself), the program's folder is writable (else one
// llWarn per run naming it, and no upgrade: an administrator installed it
// there on purpose), the program's folder and the temporary folder have room
// for the new build twice, and no backup runs (the upgrade is postponed).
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

  // The version of the library's newest build of this program, "" when it
  // holds none, its version is no yyyy-mm-dd hh:nn:ss stamp, or the client
  // library is not loaded; none when the library
  // could not be asked, logged as a check's failure is (so the next check
  // that fails the same way adds no second record).
  std::optional<std::string> NewestPublishedVersion();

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
    Version,
    Space,
    Start
  };
  bool check();
  // The library's newest row of this program; false after logging why it
  // could not be asked.
  bool askNewestRow(std::optional<TSoftwareRow>& row);
  void fail(Failure kind, const std::string& text);
  // Fetches tool and build of row into a new private directory below
  // tempDir; none after logging why (the directory is then gone again).
  std::optional<TFetchedUpgrade> fetch(const TSoftwareRow& row, const std::string& tempDir,
                                       const std::vector<std::string>& keys);
  // Puts the tool into dir: the one an earlier upgrade left in tempDir when
  // its manifest there verifies and its bytes match, else the library's.
  void obtainTool(const std::string& tempDir, const std::string& toolPath,
                  const std::vector<std::string>& keys);
  void refuse(const TSoftwareRow& row);
  bool isRefused(const TSoftwareRow& row) const;

  TUpgradeCheckEnv env_;
  Failure lastFailure_ = Failure::None;
  bool keysWarned_ = false;
  std::optional<TSoftwareRow> refusedRow_;
  int64_t refusedAt_ = 0;
  bool folderWarned_ = false;
};
