#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dm_upgrader/mysql_client.h"
#include "dm_upgrader/software_lib_settings.h"

// One connection to the library's server and its transaction. Opened and
// closed explicitly; closing (also by destruction) ends an active
// transaction, which the server then rolls back. Failures raise
// ESoftwareLibError with the client library's message and error number.
class TSqlConnection {
 public:
  TSqlConnection(const TMysqlClient& client, SoftwareLibSettings settings, std::string database);
  ~TSqlConnection();
  TSqlConnection(const TSqlConnection&) = delete;
  TSqlConnection& operator=(const TSqlConnection&) = delete;

  // Connects with character set "utf8mb4" and bounded connect, read and
  // write times, so that a dead server cannot hold the caller for ever.
  void Open();
  void Close();
  bool Connected() const { return handle_ != nullptr; }

  bool InTransaction() const { return inTransaction_; }
  void StartTransaction();
  void Commit();
  void Rollback();

  // The server's identifier of this connection (its thread id).
  unsigned long ServerConnectionId() const;

  const TMysqlClient& Client() const { return client_; }
  mysql_api::Connection* Handle() const { return handle_; }
  // Raises the connection's last error.
  [[noreturn]] void RaiseLastError(const std::string& context) const;

  // Seconds of the connect, read and write bounds.
  static constexpr unsigned ConnectTimeoutSeconds = 10;
  static constexpr unsigned ReadWriteTimeoutSeconds = 60;

 private:
  void Query(std::string_view text);

  const TMysqlClient& client_;
  SoftwareLibSettings settings_;
  std::string database_;
  mysql_api::Connection* handle_ = nullptr;
  bool inTransaction_ = false;
};

// A statement on a connection with named parameters (":name"), sent to the
// server as a prepared statement: every value travels as a parameter, never
// as statement text. Results are read row by row from the network, so a
// large result never lies in memory whole.
class TSqlQuery {
 public:
  explicit TSqlQuery(TSqlConnection& connection);
  ~TSqlQuery();
  TSqlQuery(const TSqlQuery&) = delete;
  TSqlQuery& operator=(const TSqlQuery&) = delete;

  // Sets the statement text; lines are joined by a line break.
  void SetSQL(std::string_view text);
  void SetSQL(std::initializer_list<std::string_view> lines);
  void Clear();  // closes any result and forgets the statement and its values

  // Parameter values. A blob's bytes are not copied: they must stay valid
  // until the statement has run.
  void ParamString(std::string_view name, std::string value);
  void ParamInt64(std::string_view name, int64_t value);
  void ParamInt32(std::string_view name, int32_t value);
  void ParamBlob(std::string_view name, const char* data, size_t size);

  // Runs a statement that returns no rows.
  void ExecSQL();
  // Runs a statement that returns rows; Next() steps to each row in turn.
  void Open();
  bool Next();
  void CloseResult();

  // Columns of the current row (0-based).
  unsigned FieldCount() const { return static_cast<unsigned>(resultBinds_.size()); }
  bool FieldIsNull(unsigned column) const;
  std::string FieldString(unsigned column);
  // Bytes of the column's value in the current row (0 for NULL).
  uint64_t FieldLength(unsigned column) const;
  int64_t FieldInt64(unsigned column);
  // The whole value of a column, handed to sink in pieces of at most
  // buffer.size() bytes.
  void ReadField(unsigned column, std::vector<char>& buffer,
                 const std::function<void(const char*, size_t)>& sink);

  // The identifier the server generated for the last insert.
  int64_t LastInsertId() const;

 private:
  struct Param {
    std::string name;
    int type = 0;
    std::string text;
    int64_t number = 0;
    int32_t number32 = 0;
    const char* data = nullptr;
    unsigned long length = 0;
    bool set = false;
  };
  void Prepare();
  void BindAndExecute();
  [[noreturn]] void RaiseStatementError(const std::string& context) const;
  Param& ParamNamed(std::string_view name);

  TSqlConnection& connection_;
  std::string sql_;                 // as set, with named parameters
  std::string serverSql_;           // names replaced by '?'
  std::vector<std::string> order_;  // parameter name of each '?'
  std::vector<Param> params_;
  mysql_api::Statement* statement_ = nullptr;
  bool prepared_ = false;
  bool resultOpen_ = false;
  bool rowReady_ = false;
  // Result columns: lengths and null flags of the current row.
  std::vector<mysql_api::Bind> resultBinds_;
  std::vector<unsigned long> resultLengths_;
  std::vector<mysql_api::Flag> resultNulls_;
};
