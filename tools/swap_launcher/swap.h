#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "self_upgrade/swap_readiness.h"

class TAppConfig;

// Puts a downloaded build of the daemon in place of the installed one and
// makes sure the user is never left without a running daemon: every path
// ends with the new build confirmed, or with the old program in place and
// started again (or still running), and every failure leaves exactly one
// llError record under AppTitle in the backup log, naming the reason.
//  1. takes the swap lock beside target (one tool per program at a time);
//  2. waits until the daemon at target has ended (its single-instance lock
//     in the user's temporary directory is free);
//  3. proves the swap can happen: target's folder writable, room for the new
//     build twice there and in the new build's folder;
//  4. copies newBuild beside target (target + ".swap", with target's
//     permissions), records the unconfirmed upgrade in the data folder
//     (pending_upgrade.h), renames target to target + ".old" (a running
//     program's file can be renamed, not replaced, on Windows) and the copy
//     to target, and removes target's .version file; a file another process
//     holds for a moment (a virus scanner) is tried again up to
//     waitForHeldFile;
//  5. starts target, keeps its process, and waits until it holds the
//     single-instance lock and has removed the record (it confirmed itself);
//  6. when it ends before that, or the bound passes (it is then ended),
//     puts the old program back, starts it, and records expectedVersion as
//     rolled back, so the daemon does not try it again.
struct SwapRequest {
  std::string newBuild;
  std::string target;
  std::string expectedVersion;
  std::string lockDir;  // the daemon's exchange directory; "" for the user's temporary directory
  std::string dataDir;  // the backup log's folder; "" for the user's data folder
  std::chrono::milliseconds waitForExit{std::chrono::seconds(60)};
  std::chrono::milliseconds waitForHeldFile{std::chrono::seconds(3)};
  std::chrono::milliseconds waitForConfirm{DefaultUpgradeConfirmTimeout()};
  // The checks of step 3; tests stand in for a full disk or a folder that
  // only its owner could write.
  std::function<std::string(const std::string& program)> probeFolder = ProbeProgramFolder;
  TFreeSpaceQuery freeSpace = FreeSpaceOf;

  static constexpr std::chrono::seconds DefaultUpgradeConfirmTimeout() { return std::chrono::seconds(30); }
};

enum class SwapOutcome {
  Upgraded,    // the new build runs
  RolledBack,  // the new build did not come up; the old one runs again
  Failed,      // nothing was changed (the old program runs), or the old program could not be restored
};

struct SwapResult {
  SwapOutcome outcome = SwapOutcome::Failed;
  std::string error;  // the text of the error record, unless Upgraded
};

SwapResult SwapAndRestart(const SwapRequest& request);

// The configuration entry that bounds how long the new build has to come up,
// in whole seconds from 1 to 600 (slow computers); the default otherwise,
// also when config is null.
inline constexpr const char* UpgradeConfirmEntry = "UpgradeConfirmSeconds";
std::chrono::milliseconds UpgradeConfirmTimeout(const TAppConfig* config);

// The text of the backup-log record of a rollback.
std::string RollbackLogText(const std::string& version);

// Undoes an upgrade left unconfirmed in dataDir (a tool killed after the
// rename, a new build that never came up), for an administrator: puts the
// kept old program back, removes the record, records the version as rolled
// back, starts the old program and leaves one error record. Refused (with
// the reason, nothing changed) while a swap_launcher works on the program or
// the program runs. lockDir as in SwapRequest.
struct UndoResult {
  bool done = false;
  std::string message;
};
UndoResult UndoPendingUpgrade(const std::string& dataDir, const std::string& lockDir);

// The log text of an upgrade an administrator undid.
std::string UndoneUpgradeLogText(const std::string& version);
