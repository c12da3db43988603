#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app_cfg/app_cfg.h"
#include "dm_upgrader/dm_upgrader.h"
#include "dm_upgrader/mysql_client.h"
#include "dm_upgrader/sql_connection.h"
#include "platform/dynamic_library.h"
#include "platform/process_id.h"

// The throwaway server of scripts/with-mariadb.sh, found through its
// MAINTD_TEST_DB_* variables. Without them a test of the library is
// skipped, unless MAINTD_TEST_DB_REQUIRED says a server was promised: then
// it fails.
namespace testdb {

inline std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

inline bool Required() {
  return env("MAINTD_TEST_DB_REQUIRED") == "1";
}

// Settings for one of the accounts: "READER", "PUBLISHER" or "ADMIN".
inline SoftwareLibSettings Account(const std::string& role) {
  SoftwareLibSettings settings;
  settings.host = env("MAINTD_TEST_DB_HOST");
  const std::string port = env("MAINTD_TEST_DB_PORT");
  settings.port = port.empty() ? 0 : static_cast<unsigned>(std::stoul(port));
  settings.user = env(("MAINTD_TEST_DB_" + role + "_USER").c_str());
  settings.password = env(("MAINTD_TEST_DB_" + role + "_PASSWORD").c_str());
  return settings;
}

// The client library the tests load: Debian's on Linux; on Windows the one
// cross-built from Debian's sources, put where the daemon looks for it.
inline std::string ClientLibraryPath() {
#ifdef MAINTD_MYSQL_CLIENT_DLL
  const std::string target = TAppConfig::LibMySQLPath();
  if (!std::filesystem::exists(std::filesystem::u8path(target))) {
    // Copied under a name of its own, then renamed: tests start side by side.
    const std::string staged = target + "." + std::to_string(platform::currentProcessId());
    std::error_code ec;
    std::filesystem::copy_file(MAINTD_MYSQL_CLIENT_DLL, std::filesystem::u8path(staged), ec);
    if (!ec) std::filesystem::rename(std::filesystem::u8path(staged), std::filesystem::u8path(target), ec);
    std::filesystem::remove(std::filesystem::u8path(staged), ec);
  }
  return target;
#else
  return platform::systemMysqlClientLibraryPath();
#endif
}

inline std::vector<std::string> ClientLibrary() {
  return {ClientLibraryPath()};
}

inline std::unique_ptr<TdmUpgrader> Upgrader(const std::string& role) {
  return std::make_unique<TdmUpgrader>(TdmUpgrader::Options{ClientLibrary(), Account(role)});
}

// A connection of its own for the test's checks and faults.
class Admin {
 public:
  explicit Admin(const std::string& role = "ADMIN") {
    std::string reason;
    client_ = TMysqlClient::Load(ClientLibraryPath(), &reason);
    if (!client_) throw ESoftwareLibError("no client library: " + reason);
    connection_ = std::make_unique<TSqlConnection>(*client_, Account(role), "software_lib");
    connection_->Open();
  }
  TSqlConnection& Connection() { return *connection_; }
  const TMysqlClient& Client() { return *client_; }

  void Exec(std::string_view sql, const std::vector<std::pair<std::string, std::string>>& strings = {}) {
    TSqlQuery query(*connection_);
    query.SetSQL(sql);
    for (const auto& [name, value] : strings) query.ParamString(name, value);
    query.ExecSQL();
  }
  // Every row of a query, its columns as text ("NULL" for a null), joined by '|'.
  std::vector<std::string> Rows(std::string_view sql,
                                const std::vector<std::pair<std::string, std::string>>& strings = {}) {
    TSqlQuery query(*connection_);
    query.SetSQL(sql);
    for (const auto& [name, value] : strings) query.ParamString(name, value);
    query.Open();
    std::vector<std::string> rows;
    const unsigned columns = query.FieldCount();
    while (query.Next()) {
      std::string row;
      for (unsigned c = 0; c < columns; ++c) {
        if (c > 0) row += '|';
        row += query.FieldIsNull(c) ? "NULL" : query.FieldString(c);
      }
      rows.push_back(row);
    }
    return rows;
  }
  void Kill(unsigned long id) {
    TSqlQuery query(*connection_);
    query.SetSQL("kill connection :id");
    query.ParamInt64("id", static_cast<int64_t>(id));
    query.ExecSQL();
  }

 private:
  std::unique_ptr<TMysqlClient> client_;
  std::unique_ptr<TSqlConnection> connection_;
};

// Whether the server answers; reports why not.
inline bool Answers(std::string& reason) {
  if (env("MAINTD_TEST_DB_HOST").empty()) {
    reason = "MAINTD_TEST_DB_HOST is not set (run the tests through scripts/with-mariadb.sh)";
    return false;
  }
  try {
    Admin admin;
    return true;
  } catch (const std::exception& e) {
    reason = e.what();
    return false;
  }
}

}  // namespace testdb

// At the start of a test that needs the server.
#define REQUIRE_TEST_SERVER()                                                           \
  do {                                                                                  \
    std::string reason_;                                                                \
    if (!testdb::Answers(reason_)) {                                                    \
      if (testdb::Required()) FAIL() << "the test server does not answer: " << reason_; \
      GTEST_SKIP() << "no test server: " << reason_;                                    \
    }                                                                                   \
  } while (0)
