#pragma once

#include <string>

class TdmUpgrader;

// What the upgrade check asks of the software library, so it can be tested
// without a server. TUpgraderLibrary is the real one.
class ISoftwareLibrary {
 public:
  virtual ~ISoftwareLibrary() = default;
  virtual bool IsLibraryLoaded() const = 0;
  virtual std::string GetNewestVersion(const std::string& swName, const std::string& targetOs) = 0;
  virtual std::string DownloadSoftware(const std::string& dir, const std::string& swName,
                                       const std::string& targetPlatform) = 0;
};

class TUpgraderLibrary : public ISoftwareLibrary {
 public:
  explicit TUpgraderLibrary(TdmUpgrader& upgrader) : upgrader_(upgrader) {}
  bool IsLibraryLoaded() const override;
  std::string GetNewestVersion(const std::string& swName, const std::string& targetOs) override;
  std::string DownloadSoftware(const std::string& dir, const std::string& swName,
                               const std::string& targetPlatform) override;

 private:
  TdmUpgrader& upgrader_;
};
