#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dm_upgrader/software_lib_error.h"
#include "platform/paths.h"
#include "self_upgrade/software_library.h"
#include "support/temp_dir.h"

namespace testsupport {

// The software library without a server: the newest row of each title and
// platform with its stored bytes. errorCode makes every query and upload
// fail as the server's client does.
class FakeSoftwareLibrary : public ISoftwareLibrary {
 public:
  struct Stored {
    TSoftwareRow row;
    std::string bytes;
  };
  bool IsLibraryLoaded() const override { return loaded; }
  std::optional<TSoftwareRow> NewestRow(const std::string& swName, const std::string& platform) override {
    ++queries;
    if (errorCode != 0) throw ESoftwareLibError("server said no", errorCode);
    const auto it = rows.find({swName, platform});
    if (it == rows.end()) return std::nullopt;
    return it->second.row;
  }
  std::optional<TSoftwareRow> RowOfVersion(const std::string& swName, const std::string& platform,
                                           const std::string& version) override {
    const auto it = rows.find({swName, platform});
    if (it == rows.end() || it->second.row.version != version) return std::nullopt;
    return it->second.row;
  }
  void ReadStoredFile(int64_t swId, uint64_t limit,
                      const std::function<void(const char*, size_t)>& sink) override {
    for (const auto& [key, stored] : rows)
      if (stored.row.swId == swId) {
        downloads.push_back(key.first);
        // As the server's client does: nothing past the limit is taken.
        if (stored.bytes.size() > limit) throw ESoftwareLibError("larger than its limit");
        sink(stored.bytes.data(), stored.bytes.size());
        return;
      }
  }
  // All or nothing, as the server's transaction.
  void UploadFiles(const std::vector<TdmUpgrader::TUpload>& uploads) override {
    if (!loaded) return;
    if (errorCode != 0) throw ESoftwareLibError("server said no", errorCode);
    std::vector<std::pair<std::pair<std::string, std::string>, Stored>> stored;
    for (const TdmUpgrader::TUpload& upload : uploads)
      stored.push_back(
          {{upload.swName, upload.targetPlatform},
           {{++lastId, upload.swVersion, upload.versionNum, platform::fileNameOf(upload.filePath)},
            readFile(upload.filePath)}});
    for (auto& [key, value] : stored) rows[key] = std::move(value);
  }

  bool loaded = true;
  unsigned errorCode = 0;
  int queries = 0;
  int64_t lastId = 1000;
  std::vector<std::string> downloads;
  std::map<std::pair<std::string, std::string>, Stored> rows;
};

}  // namespace testsupport
