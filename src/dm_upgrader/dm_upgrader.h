#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dm_upgrader/software_lib_error.h"
#include "dm_upgrader/software_lib_settings.h"

class TMysqlClient;
class TSqlConnection;
class TSqlQuery;

// Size of one stored part of a file in the library.
inline constexpr size_t FilePartSize = 1048576;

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

  // Publishes the file at filePath under swName and targetPlatform in one
  // transaction, replacing the stored file of the row with the greatest
  // sw_version (a new row when there is none). All or nothing. Uploads of
  // several publishers take turns.
  void UploadSoftware(const std::string& swName, const std::string& filePath,
                      const std::string& targetPlatform, const std::string& swVersion, int64_t versionNum);

  // Writes the newest stored file of swName and targetPlatform into dir
  // (under its stored file name, last path component only) and returns the
  // full path; "" when there is no row or the library is not loaded. The
  // file appears complete or not at all.
  std::string DownloadSoftware(const std::string& dir, const std::string& swName,
                               const std::string& targetPlatform);

 private:
  std::unique_ptr<TSqlConnection> OpenConnection();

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
