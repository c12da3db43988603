#pragma once

#include <optional>
#include <string>

// An upgrade that swap_launcher has put in place and that the new build has
// not yet confirmed, kept in the data folder as "upgrade_pending.txt" so that
// it outlives a killed tool (logoff, shutdown):
//
//   version=<the version installed>\n
//   program=<the program's path, now the new build>\n
//   old=<where the previous build is kept, program + ".old">\n
//
// The tool writes it before it renames the new build over the program and
// removes it when it puts the old program back. A build that starts, holds
// the single-instance lock and finds it naming its own version and its own
// path (or no version) has come up: it confirms the upgrade by removing the record, which is
// the tool's sign to finish. Until then the build runs no upgrade check.
struct TPendingUpgrade {
  std::string version;
  std::string program;
  std::string oldProgram;
};

std::string PendingUpgradePath(const std::string& dataDir);

std::string EncodePendingUpgrade(const TPendingUpgrade& pending);
// nullopt for a text that is not a complete record (a missing line, an
// empty path, a control character in a value).
std::optional<TPendingUpgrade> DecodePendingUpgrade(const std::string& text);

// nullopt when there is no record or it cannot be read as one.
std::optional<TPendingUpgrade> ReadPendingUpgrade(const std::string& dataDir);
// Throws EStoreError or EFileAccessError when it cannot be written.
void WritePendingUpgrade(const std::string& dataDir, const TPendingUpgrade& pending);
// True when no record is left afterwards.
bool RemovePendingUpgrade(const std::string& dataDir);

// Decides about a record found at a start, after the lock was taken by the
// program at executablePath running version: a record naming this program
// and version is confirmed (removed); one naming this program and another
// version is stale, the upgrade it names no longer installed (removed too);
// one naming another program is left alone. Never throws.
enum class TPendingOnStart { None, Confirmed, Stale, OtherProgram };
TPendingOnStart ConfirmPendingUpgrade(const std::string& dataDir, const std::string& executablePath,
                                      const std::string& version);

// The lock that admits one swap_launcher per program: program + ".swap.lock",
// beside the program (a folder the tool must be able to write anyway).
std::string SwapLockPath(const std::string& program);
// True while a swap_launcher holds that lock.
bool SwapInProgress(const std::string& program);

// True while an upgrade of the program at executablePath is not settled: a
// swap_launcher is at work on it, or a record names it. The program then
// runs no upgrade check of its own.
bool UpgradeUnsettled(const std::string& dataDir, const std::string& executablePath);
