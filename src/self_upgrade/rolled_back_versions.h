#pragma once

#include <string>
#include <vector>

// The versions of the daemon whose upgrade was rolled back on this computer,
// so that the same build is not tried again (a later one is). Kept in the
// data folder as the text file "rolled_back_versions.txt", one version per
// line.
class TRolledBackVersions {
 public:
  explicit TRolledBackVersions(const std::string& dataDir);

  // Throws EStoreError when the file exists but cannot be read.
  bool Contains(const std::string& version) const;
  // Adds version unless listed; throws EStoreError when the file cannot be written.
  void Add(const std::string& version) const;

  const std::string& FileName() const { return fileName_; }

 private:
  std::vector<std::string> read() const;
  std::string fileName_;
};
