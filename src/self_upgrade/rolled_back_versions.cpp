/*
 * Keeps a list of version strings in a text file, one per line, to be looked up and added to. No
 * list is held in memory: Contains and Add each load the file anew through read(), so they see
 * what is on disk at that moment. A missing file is an empty list, while one that cannot be opened
 * or read, or is too large, raises EStoreError.
 */
#include "self_upgrade/rolled_back_versions.h"

#include <algorithm>

#include "app_cfg/app_cfg.h"
#include "dm_localdb/dm_localdb.h"
#include "dm_localdb/table_errors.h"
#include "dm_localdb/table_file.h"
#include "platform/exclusive_file.h"
#include "platform/file_ops.h"
#include "platform/paths.h"

namespace {

// The list is a few lines; anything larger is not this file.
constexpr int64_t kMaxSize = 64 * 1024;

}  // namespace

TRolledBackVersions::TRolledBackVersions(const std::string& dataDir)
    : fileName_(platform::joinPath(dataDir, "rolled_back_versions.txt")) {}

std::vector<std::string> TRolledBackVersions::read() const {
  if (!platform::fileExists(fileName_)) return {};
  platform::ExclusiveFile file;
  if (!file.open(fileName_, platform::ExclusiveFile::Mode::ReadExisting))
    throw EStoreError("Unable to open file \"" + fileName_ + "\": " + file.lastErrorText());
  const int64_t size = file.size();
  // The size is checked before the buffer is allocated, and a negative size must not reach the
  // cast to size_t.
  if (size < 0 || size > kMaxSize) throw EStoreError("\"" + fileName_ + "\" is not a list of versions");
  std::string text(static_cast<size_t>(size), '\0');
  // A short read is an error too; otherwise a version missing from the partial text would look as
  // if it had never been rolled back.
  if (file.read(text.data(), text.size()) != size)
    throw EStoreError("Unable to read file \"" + fileName_ + "\": " + file.lastErrorText());
  std::vector<std::string> versions;
  for (std::string& line : TAppConfig::SplitLines(text))
    if (!line.empty()) versions.push_back(std::move(line));
  return versions;
}

// The whole string must match; versions are not compared by age.
bool TRolledBackVersions::Contains(const std::string& version) const {
  const auto versions = read();
  return std::find(versions.begin(), versions.end(), version) != versions.end();
}

void TRolledBackVersions::Add(const std::string& version) const {
  auto versions = read();
  // A version already listed leaves the file untouched, so repeated calls neither write nor make
  // duplicates.
  if (std::find(versions.begin(), versions.end(), version) != versions.end()) return;
  versions.push_back(version);
  std::string text;
  for (const std::string& v : versions) text += v + "\n";
  WriteFileAtomically(fileName_, text);
}
