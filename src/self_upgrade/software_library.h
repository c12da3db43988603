#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dm_upgrader/dm_upgrader.h"

// What the window asks of the software library (the upgrade check, the
// upload), so it can be tested without a server. TUpgraderLibrary is the
// real one; the operations are those of TdmUpgrader of the same names.
class ISoftwareLibrary {
 public:
  virtual ~ISoftwareLibrary() = default;
  virtual bool IsLibraryLoaded() const = 0;
  virtual std::optional<TSoftwareRow> NewestRow(const std::string& swName,
                                                const std::string& targetPlatform) = 0;
  virtual std::optional<TSoftwareRow> RowOfVersion(const std::string& swName,
                                                   const std::string& targetPlatform,
                                                   const std::string& version) = 0;
  virtual void ReadStoredFile(int64_t swId, uint64_t limit,
                              const std::function<void(const char*, size_t)>& sink) = 0;
  virtual void UploadFiles(const std::vector<TdmUpgrader::TUpload>& uploads) = 0;
};

class TUpgraderLibrary : public ISoftwareLibrary {
 public:
  explicit TUpgraderLibrary(TdmUpgrader& upgrader) : upgrader_(upgrader) {}
  bool IsLibraryLoaded() const override;
  std::optional<TSoftwareRow> NewestRow(const std::string& swName,
                                        const std::string& targetPlatform) override;
  std::optional<TSoftwareRow> RowOfVersion(const std::string& swName, const std::string& targetPlatform,
                                           const std::string& version) override;
  void ReadStoredFile(int64_t swId, uint64_t limit,
                      const std::function<void(const char*, size_t)>& sink) override;
  void UploadFiles(const std::vector<TdmUpgrader::TUpload>& uploads) override;

 private:
  TdmUpgrader& upgrader_;
};
