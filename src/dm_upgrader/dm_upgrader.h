#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dm_upgrader/software_lib_error.h"
#include "dm_upgrader/software_lib_settings.h"

class TMysqlClient;
class TSqlConnection;
class TSqlQuery;

// Size of one stored part of a file in the library.
inline constexpr size_t FilePartSize = 1048576;

// A row of software_title as a reader sees it.
struct TSoftwareRow {
  int64_t swId = 0;
  std::string version;  // sw_version
  int64_t versionNum = 0;
  std::string fileName;

  bool operator==(const TSoftwareRow&) const = default;
};

// The client of the software library (database software_lib): finds the
// newest published build of a title and platform, publishes a file, fetches
// one. The MySQL client library is loaded at run time when the object is
// created; when it cannot be loaded every operation is silent and empty.
// Each operation opens the connection, does its work and closes it again.
// Failures (server unreachable, login refused, statement or file errors, no
// settings) are raised as ESoftwareLibError. Main thread only.
class TdmUpgrader {
 public:
  struct Options {
    // Client libraries to try in order; the first that loads is used.
    std::vector<std::string> libraryPaths;
    SoftwareLibSettings settings;
    // The folders above a library are checked up to this one ("": to the root).
    std::string trustedFolder = {};
  };

  // The daemon's module: the library at TAppConfig::LibMySQLPath(), else the
  // one the operating system provides; settings from SoftwareLibSettingsPath().
  TdmUpgrader();
  // Those client libraries, in the order they are tried.
  static std::vector<std::string> DefaultLibraryPaths();
  explicit TdmUpgrader(Options options);
  ~TdmUpgrader();
  TdmUpgrader(const TdmUpgrader&) = delete;
  TdmUpgrader& operator=(const TdmUpgrader&) = delete;

  // True when the client library was loaded at creation; never changes.
  bool IsLibraryLoaded() const;
  // The settings in use (settings().problem: why the file was refused).
  const SoftwareLibSettings& Settings() const { return settings_; }

  // sw_version of the row of swName and targetOs with the greatest
  // version_num; "" when there is none or the library is not loaded.
  std::string GetNewestVersion(const std::string& swName, const std::string& targetOs);

  // The row of swName and targetPlatform with the greatest version_num;
  // none when there is none or the library is not loaded.
  std::optional<TSoftwareRow> NewestRow(const std::string& swName, const std::string& targetPlatform);
  // The row of swName and targetPlatform whose sw_version is version (the
  // greatest version_num among several).
  std::optional<TSoftwareRow> RowOfVersion(const std::string& swName, const std::string& targetPlatform,
                                           const std::string& version);
  // Hands the stored file of the row swId to sink, part by part. Raises
  // ESoftwareLibError, before taking a byte past it, when the parts add up
  // to more than limit bytes or a part is larger than FilePartSize.
  void ReadStoredFile(int64_t swId, uint64_t limit, const std::function<void(const char*, size_t)>& sink);

  // Publishes the file at filePath under swName and targetPlatform in one
  // transaction, replacing the stored file of the row of the same sw_version
  // (a new row when there is none; rows of other versions stay). All or
  // nothing. Uploads of several publishers take turns.
  void UploadSoftware(const std::string& swName, const std::string& filePath,
                      const std::string& targetPlatform, const std::string& swVersion, int64_t versionNum);
  // Several files as UploadSoftware does one, all in one transaction (a
  // build and its manifest appear together or not at all).
  struct TUpload {
    std::string swName, filePath, targetPlatform, swVersion;
    int64_t versionNum = 0;
  };
  void UploadFiles(const std::vector<TUpload>& uploads);

  // Writes the newest stored file of swName and targetPlatform into dir
  // (under its stored file name, last path component only) and returns the
  // full path; "" when there is no row or the library is not loaded. The
  // file appears complete or not at all.
  std::string DownloadSoftware(const std::string& dir, const std::string& swName,
                               const std::string& targetPlatform);

  // An open connection of its own to the library's database, for work
  // beyond the four operations (the fleet report). Unlike those it may be
  // called on any thread: the loaded client library is only read. Raises
  // ESoftwareLibError, also when no client library is loaded.
  std::unique_ptr<TSqlConnection> OpenConnection() const;

 private:
  void storeFile(TSqlQuery& query, const TUpload& upload);

  SoftwareLibSettings settings_;
  std::unique_ptr<TMysqlClient> client_;  // null when no library loaded
};

// Connection operations of the module.

// Starts the connection's transaction if none is active. When starting fails
// because the server has gone away (2006), the connection is closed, opened
// again and the start tried once more; that second error is raised.
void EnsureTransaction(TSqlConnection& connection);
void CommitIfActive(TSqlConnection& connection);
void RollbackIfActive(TSqlConnection& connection);
// A statement on the connection, owned by the caller.
std::unique_ptr<TSqlQuery> NewQuery(TSqlConnection& connection);
