/*
 * Keeps the record of an upgrade that waits for the new build to confirm it, and tells whether one
 * is still under way. The record is a text of three lines in a fixed order, written by
 * EncodePendingUpgrade and taken apart strictly by DecodePendingUpgrade. A starting build calls
 * ConfirmPendingUpgrade, which reads the record, compares the program path and then the version,
 * and removes the record if the path is its own. Apart from the record, a lock file beside the
 * program shows whether a swap is running; UpgradeUnsettled looks at both.
 */
#include "self_upgrade/pending_upgrade.h"

#include <exception>

#include "dm_localdb/table_file.h"
#include "platform/exclusive_file.h"
#include "platform/file_ops.h"
#include "platform/paths.h"

namespace {

constexpr size_t kMaxRecordSize = 16 * 1024;  // three paths

bool hasControlCharacter(const std::string& value) {
  for (const char c : value)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  return false;
}

}  // namespace

std::string PendingUpgradePath(const std::string& dataDir) {
  return platform::joinPath(dataDir, "upgrade_pending.txt");
}

std::string EncodePendingUpgrade(const TPendingUpgrade& pending) {
  return "version=" + pending.version + "\nprogram=" + pending.program + "\nold=" + pending.oldProgram + "\n";
}

std::optional<TPendingUpgrade> DecodePendingUpgrade(const std::string& text) {
  TPendingUpgrade pending;
  // Runs parallel to keys: entry i of one belongs to entry i of the other.
  std::string* const fields[] = {&pending.version, &pending.program, &pending.oldProgram};
  const char* const keys[] = {"version=", "program=", "old="};
  size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    const size_t end = text.find('\n', pos);
    // Each line needs its line break, the last one too, so a record cut off in the middle of a
    // line is refused.
    if (end == std::string::npos) return std::nullopt;
    const std::string line = text.substr(pos, end - pos);
    const std::string key = keys[i];
    if (line.compare(0, key.size(), key) != 0) return std::nullopt;
    *fields[i] = line.substr(key.size());
    if (hasControlCharacter(*fields[i])) return std::nullopt;
    pos = end + 1;
  }
  // Text after the third line makes the record invalid. The version may be empty, which
  // ConfirmPendingUpgrade accepts as matching whatever version is running; the two paths may not.
  if (pos != text.size() || pending.program.empty() || pending.oldProgram.empty()) return std::nullopt;
  return pending;
}

std::optional<TPendingUpgrade> ReadPendingUpgrade(const std::string& dataDir) {
  const std::string path = PendingUpgradePath(dataDir);
  if (!platform::fileExists(path)) return std::nullopt;
  platform::ExclusiveFile file;
  if (!file.open(path, platform::ExclusiveFile::Mode::ReadExisting,
                 platform::ExclusiveFile::Accept::OwnRegularFile))
    return std::nullopt;
  // One byte more than allowed is asked for, so that a file over the limit shows as a count above
  // it instead of being cut silently.
  std::string text(kMaxRecordSize + 1, '\0');
  const int64_t n = file.read(text.data(), text.size());
  if (n <= 0 || static_cast<size_t>(n) > kMaxRecordSize) return std::nullopt;
  text.resize(static_cast<size_t>(n));
  return DecodePendingUpgrade(text);
}

void WritePendingUpgrade(const std::string& dataDir, const TPendingUpgrade& pending) {
  WriteFileAtomically(PendingUpgradePath(dataDir), EncodePendingUpgrade(pending));
}

bool RemovePendingUpgrade(const std::string& dataDir) {
  const std::string path = PendingUpgradePath(dataDir);
  // A failed delete still counts as success when there is no file, so calling this without a
  // record gives true.
  return platform::deleteFile(path) || !platform::fileExists(path);
}

TPendingOnStart ConfirmPendingUpgrade(const std::string& dataDir, const std::string& executablePath,
                                      const std::string& version) {
  try {
    const std::optional<TPendingUpgrade> pending = ReadPendingUpgrade(dataDir);
    if (!pending) return TPendingOnStart::None;
    // The paths are compared as plain strings, so another spelling of the same path counts as
    // another program. Its record stays in place.
    if (pending->program != executablePath) return TPendingOnStart::OtherProgram;
    // Removal comes before the version is compared because a confirmed and a stale record both
    // have to go.
    RemovePendingUpgrade(dataDir);
    const bool ours = pending->version.empty() || pending->version == version;
    return ours ? TPendingOnStart::Confirmed : TPendingOnStart::Stale;
  } catch (const std::exception&) {
    return TPendingOnStart::None;
  }
}

std::string SwapLockPath(const std::string& program) {
  return program + ".swap.lock";
}

bool SwapInProgress(const std::string& program) {
  const std::string path = SwapLockPath(program);
  if (!platform::fileExists(path)) return false;
  platform::ExclusiveFile lock;
  // The existence of the file proves nothing, since one may be left over from an earlier swap.
  // Only an open that fails because another holder has the file counts; other failures give false.
  return !lock.open(path, platform::ExclusiveFile::Mode::ReadExisting) && lock.wasBusy();
}

bool UpgradeUnsettled(const std::string& dataDir, const std::string& executablePath) {
  if (SwapInProgress(executablePath)) return true;
  const std::optional<TPendingUpgrade> pending = ReadPendingUpgrade(dataDir);
  return pending && pending->program == executablePath;
}
