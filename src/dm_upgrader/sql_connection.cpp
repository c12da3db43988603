/*
 * Runs MySQL statements through the function pointers of a loaded TMysqlClient. TSqlConnection
 * holds one connection handle between Open and Close and tracks whether a transaction is running.
 * TSqlQuery works on such a connection: SetSQL parses a text with :name parameters, the Param
 * methods supply values, and ExecSQL or Open prepares, binds and executes it. After Open, Next
 * steps through the rows and the Field methods read the current one. A query's destructor still
 * uses the connection, so the connection has to outlive the query.
 */
#include "dm_upgrader/sql_connection.h"

#include <algorithm>

#include "dm_upgrader/software_lib_error.h"

namespace {

bool isNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool isNameChar(char c) {
  return isNameStart(c) || (c >= '0' && c <= '9');
}

// Replaces each ":name" outside quotes by '?' and lists the names in order.
std::string placeholders(std::string_view text, std::vector<std::string>& names) {
  // "a=:id OR b=:id" becomes "a=? OR b=?" with the names id, id: a repeated name is listed once
  // for each place. A colon followed by a digit or a space is copied as it is.
  std::string out;
  out.reserve(text.size());
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      // A doubled quote inside a literal closes it and opens it again at once, so the text after
      // it still counts as quoted.
      if (c == quote) quote = 0;
      out += c;
    } else if (c == '\'' || c == '"' || c == '`') {
      quote = c;
      out += c;
    } else if (c == ':' && i + 1 < text.size() && isNameStart(text[i + 1])) {
      size_t end = i + 1;
      while (end < text.size() && isNameChar(text[end])) ++end;
      names.emplace_back(text.substr(i + 1, end - i - 1));
      out += '?';
      // The loop's own ++i then lands on the first character after the name.
      i = end - 1;
    } else {
      out += c;
    }
  }
  return out;
}

// A non-null address for empty values: the client library reads no byte of it.
char emptyValue = 0;

}  // namespace

// ---- TSqlConnection ----

TSqlConnection::TSqlConnection(const TMysqlClient& client, SoftwareLibSettings settings, std::string database)
    : client_(client), settings_(std::move(settings)), database_(std::move(database)) {}

// The settings were taken by value, so this wipes the connection's own password and leaves a copy
// the caller kept untouched.
TSqlConnection::~TSqlConnection() {
  Close();
  WipeSecret(settings_.password);
}

// Does nothing when already open. The settings and the library version are checked before a handle
// exists, and handle_ is set only after real_connect succeeds, so a failed Open leaves the object
// closed and it can be tried again.
void TSqlConnection::Open() {
  if (handle_ != nullptr) return;
  if (!settings_.problem.empty()) throw ESoftwareLibError(settings_.problem);
  if (settings_.host.empty())
    throw ESoftwareLibError("软件库服务器未设置：" + SoftwareLibSettingsPath() +
                            " 中没有 [software_lib] 的 host");
  const std::string version = client_.ClientInfo();
  if (!TMysqlClient::IsSupportedClientVersion(version))
    throw ESoftwareLibError("Unsupported MySQL client library version " + version);
  mysql_api::Connection* handle = client_.init(nullptr);
  if (handle == nullptr) throw ESoftwareLibError("The MySQL client library could not create a connection");
  // Options affect only a connection made after them, so all of them are set before real_connect.
  // The numeric ones are passed by address, as unsigned int.
  const unsigned connectTimeout = ConnectTimeoutSeconds;
  const unsigned ioTimeout = ReadWriteTimeoutSeconds;
  client_.options(handle, mysql_api::OptConnectTimeout, &connectTimeout);
  client_.options(handle, mysql_api::OptReadTimeout, &ioTimeout);
  client_.options(handle, mysql_api::OptWriteTimeout, &ioTimeout);
  client_.options(handle, mysql_api::OptSetCharsetName, "utf8mb4");
  // Only plugins that never send the password as it is: a server (or one
  // posing as it) asking for another is refused before it gets anything.
  // caching_sha2_password sends it whole once the exchange is encrypted, so
  // it is allowed only with a verified certificate.
  const bool verified = !settings_.sslCa.empty();
  const std::string plugins =
      std::string("mysql_native_password,client_ed25519") + (verified ? ",caching_sha2_password" : "");
  // The result is tested because a library that does not know this option reports it here. Going
  // on would connect without the restriction.
  if (client_.options(handle, mysql_api::OptRestrictedAuth, plugins.c_str()) != 0) {
    client_.close(handle);
    throw ESoftwareLibError(
        "The MySQL client library " + version +
        " cannot restrict the login methods; a library of version 3.3 or later is needed");
  }
  if (settings_.ssl || verified) {
    const mysql_api::Flag on = 1;
    client_.options(handle, mysql_api::OptSslEnforce, &on);
    if (verified) {
      client_.options(handle, mysql_api::OptSslCa, settings_.sslCa.c_str());
      client_.options(handle, mysql_api::OptSslVerifyServerCert, &on);
    }
  }
  if (client_.real_connect(handle, settings_.host.c_str(), settings_.user.c_str(), settings_.password.c_str(),
                           database_.c_str(), settings_.port, nullptr, 0) == nullptr) {
    // The client's message names user and host, never the password.
    const ESoftwareLibError error(client_.error(handle), client_.errno_(handle));
    // The error above copies the message and number out of the handle first, because closing the
    // handle frees them.
    client_.close(handle);
    throw error;
  }
  handle_ = handle;
  inTransaction_ = false;
}

void TSqlConnection::Close() {
  if (handle_ != nullptr) client_.close(handle_);
  handle_ = nullptr;
  inTransaction_ = false;
}

// Always throws; callers rely on that and have no return after it. The context is used only when
// there is no connection, with code 0; otherwise the client's own message and number are passed
// on.
void TSqlConnection::RaiseLastError(const std::string& context) const {
  if (handle_ == nullptr) throw ESoftwareLibError(context + ": not connected");
  const unsigned code = client_.errno_(handle_);
  throw ESoftwareLibError(client_.error(handle_), code);
}

// Sends the text with its length, so it needs no terminating zero. No result set is fetched, so
// this suits only statements that return no rows.
void TSqlConnection::Query(std::string_view text) {
  if (handle_ == nullptr) throw ESoftwareLibError(std::string(text) + ": not connected");
  if (client_.real_query(handle_, text.data(), static_cast<unsigned long>(text.size())) != 0)
    RaiseLastError(std::string(text));
}

void TSqlConnection::StartTransaction() {
  Query("START TRANSACTION");
  inTransaction_ = true;
}

void TSqlConnection::Commit() {
  // A failed commit throws before the flag is cleared, so inTransaction_ still tells that a
  // transaction is open.
  if (handle_ == nullptr || client_.commit(handle_) != 0) RaiseLastError("COMMIT");
  inTransaction_ = false;
}

void TSqlConnection::Rollback() {
  // Cleared before the call, unlike in Commit: even when the rollback fails, the object no longer
  // counts itself as in a transaction.
  inTransaction_ = false;
  if (handle_ == nullptr || client_.rollback(handle_) != 0) RaiseLastError("ROLLBACK");
}

unsigned long TSqlConnection::ServerConnectionId() const {
  return handle_ != nullptr ? client_.thread_id(handle_) : 0;
}

// ---- TSqlQuery ----

TSqlQuery::TSqlQuery(TSqlConnection& connection) : connection_(connection) {}

TSqlQuery::~TSqlQuery() {
  try {
    Clear();
  } catch (...) {
    // A lost connection while draining a result: the statement goes anyway.
  }
}

void TSqlQuery::SetSQL(std::string_view text) {
  // The same text with a live statement keeps the prepared statement and the parameter values, so
  // a loop can call SetSQL each time and pay for one prepare.
  if (text == sql_ && statement_ != nullptr) return;
  // Has to come before the parsing, because placeholders appends to order_ and the loop below
  // appends to params_.
  Clear();
  sql_ = std::string(text);
  serverSql_ = placeholders(sql_, order_);
  for (const std::string& name : order_)
    if (std::none_of(params_.begin(), params_.end(), [&](const Param& p) { return p.name == name; })) {
      // One Param for each distinct name, however often it occurs; order_ keeps the repeats, so
      // one value can fill several places.
      Param param;
      param.name = name;
      params_.push_back(std::move(param));
    }
}

void TSqlQuery::SetSQL(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view line : lines) {
    // The newline keeps the last word of one line from running into the first word of the next.
    if (!text.empty()) text += '\n';
    text += line;
  }
  SetSQL(std::string_view(text));
}

void TSqlQuery::Clear() {
  // The result goes first, since draining it needs the statement that is closed next.
  CloseResult();
  if (statement_ != nullptr) connection_.Client().stmt_close(statement_);
  statement_ = nullptr;
  prepared_ = false;
  sql_.clear();
  serverSql_.clear();
  order_.clear();
  params_.clear();
}

// Names are compared exactly, including case. A name that does not occur in the statement raises
// an error, so a misspelt parameter is not silently ignored.
TSqlQuery::Param& TSqlQuery::ParamNamed(std::string_view name) {
  for (Param& p : params_)
    if (p.name == name) return p;
  throw ESoftwareLibError("Parameter \"" + std::string(name) + "\" not found in: " + sql_);
}

void TSqlQuery::ParamString(std::string_view name, std::string value) {
  Param& p = ParamNamed(name);
  p.type = mysql_api::TypeString;
  p.text = std::move(value);
  p.data = nullptr;
  p.set = true;
}

void TSqlQuery::ParamInt64(std::string_view name, int64_t value) {
  Param& p = ParamNamed(name);
  p.type = mysql_api::TypeLongLong;
  p.number = value;
  p.set = true;
}

void TSqlQuery::ParamInt32(std::string_view name, int32_t value) {
  Param& p = ParamNamed(name);
  p.type = mysql_api::TypeLong;
  p.number32 = value;
  p.set = true;
}

void TSqlQuery::ParamBlob(std::string_view name, const char* data, size_t size) {
  Param& p = ParamNamed(name);
  p.type = mysql_api::TypeBlob;
  // Only the pointer is kept, so the caller's bytes have to stay valid and unchanged until ExecSQL
  // or Open has run. ParamString, in contrast, stores the string itself.
  p.data = data;
  p.length = static_cast<unsigned long>(size);
  p.set = true;
}

void TSqlQuery::RaiseStatementError(const std::string& context) const {
  // Without a statement handle the connection has the error. RaiseLastError throws, so statement_
  // is not null below.
  if (statement_ == nullptr) connection_.RaiseLastError(context);
  const TMysqlClient& api = connection_.Client();
  throw ESoftwareLibError(api.stmt_error(statement_), api.stmt_errno(statement_));
}

void TSqlQuery::Prepare() {
  // One prepare serves all runs of the same text; Clear resets the flag. After a failed prepare
  // the flag stays false, and the next run tries again with the same handle.
  if (prepared_) return;
  if (sql_.empty()) throw ESoftwareLibError("No statement to run");
  const TMysqlClient& api = connection_.Client();
  if (!connection_.Connected()) throw ESoftwareLibError(sql_ + ": not connected");
  if (statement_ == nullptr) {
    statement_ = api.stmt_init(connection_.Handle());
    if (statement_ == nullptr) connection_.RaiseLastError(sql_);
  }
  if (api.stmt_prepare(statement_, serverSql_.data(), static_cast<unsigned long>(serverSql_.size())) != 0)
    RaiseStatementError(sql_);
  // BindAndExecute sizes its array by order_, while the client library reads as many entries as
  // the server counted. Without this test a difference could make it read past the array.
  if (api.stmt_param_count(statement_) != order_.size())
    throw ESoftwareLibError("The server counts other parameters than the statement names: " + sql_);
  prepared_ = true;
}

void TSqlQuery::BindAndExecute() {
  const TMysqlClient& api = connection_.Client();
  std::vector<mysql_api::Bind> binds(order_.size());
  for (size_t i = 0; i < order_.size(); ++i) {
    // Buffers point into params_ or at the caller's blob, and repeated names share one Param.
    // Nothing may change params_ between here and the execute call.
    Param& p = ParamNamed(order_[i]);
    if (!p.set) throw ESoftwareLibError("Parameter \"" + p.name + "\" has no value in: " + sql_);
    mysql_api::Bind& b = binds[i];
    b.bufferType = p.type;
    switch (p.type) {
      case mysql_api::TypeLongLong:
        // Integers have a size fixed by their type, so they need no length; strings and blobs do.
        b.buffer = &p.number;
        break;
      case mysql_api::TypeLong:
        b.buffer = &p.number32;
        break;
      case mysql_api::TypeString:
        p.length = static_cast<unsigned long>(p.text.size());
        b.buffer = p.text.empty() ? &emptyValue : p.text.data();
        b.bufferLength = p.length;
        b.length = &p.length;
        break;
      default:  // blob
        b.buffer = p.data != nullptr && p.length > 0 ? const_cast<char*>(p.data) : &emptyValue;
        b.bufferLength = p.length;
        b.length = &p.length;
        break;
    }
  }
  // A statement without parameters has an empty array and skips the bind call.
  if (!binds.empty() && api.stmt_bind_param(statement_, binds.data()) != 0) RaiseStatementError(sql_);
  if (api.stmt_execute(statement_) != 0) RaiseStatementError(sql_);
}

void TSqlQuery::ExecSQL() {
  CloseResult();
  Prepare();
  BindAndExecute();
}

void TSqlQuery::Open() {
  CloseResult();
  Prepare();
  BindAndExecute();
  const TMysqlClient& api = connection_.Client();
  const unsigned columns = api.stmt_field_count(statement_);
  // All three vectors get their full size before addresses of their elements are handed to the
  // library; resizing them while the result is open would leave those pointers dangling.
  resultBinds_.assign(columns, mysql_api::Bind{});
  resultLengths_.assign(columns, 0);
  resultNulls_.assign(columns, 0);
  // No buffers: each fetch only tells lengths and nulls; the values are
  // taken column by column from the row the client library holds.
  for (unsigned i = 0; i < columns; ++i) {
    resultBinds_[i].bufferType = mysql_api::TypeBlob;
    resultBinds_[i].length = &resultLengths_[i];
    resultBinds_[i].isNull = &resultNulls_[i];
  }
  if (columns > 0 && api.stmt_bind_result(statement_, resultBinds_.data()) != 0) RaiseStatementError(sql_);
  resultOpen_ = true;
  rowReady_ = false;
}

bool TSqlQuery::Next() {
  if (!resultOpen_) throw ESoftwareLibError("No open result: " + sql_);
  const int rc = connection_.Client().stmt_fetch(statement_);
  // With buffers of length zero, a row that has data is normally reported as truncated, so that
  // code means a row was read, not a failure.
  rowReady_ = rc == 0 || rc == mysql_api::FetchDataTruncated;
  if (rowReady_) return true;
  if (rc == mysql_api::FetchNoData) return false;
  RaiseStatementError(sql_);
}

void TSqlQuery::CloseResult() {
  if (!resultOpen_) return;
  resultOpen_ = false;
  rowReady_ = false;
  const TMysqlClient& api = connection_.Client();
  // Rows the caller did not read are still on the wire: read past them so
  // the connection can take the next statement.
  for (int rc = 0; rc == 0 || rc == mysql_api::FetchDataTruncated;) rc = api.stmt_fetch(statement_);
  api.stmt_free_result(statement_);
}

bool TSqlQuery::FieldIsNull(unsigned column) const {
  // The other Field methods call this first and so share its check: it fails before the first
  // Next, after the last row and for a column past the end.
  if (!rowReady_ || column >= resultNulls_.size()) throw ESoftwareLibError("No such column in: " + sql_);
  return resultNulls_[column] != 0;
}

uint64_t TSqlQuery::FieldLength(unsigned column) const {
  // NULL and an empty value both give 0; FieldIsNull tells them apart.
  return FieldIsNull(column) ? 0 : resultLengths_[column];
}

std::string TSqlQuery::FieldString(unsigned column) {
  if (FieldIsNull(column)) return "";
  std::string value;
  // The extra byte keeps the buffer from being empty for an empty value, which would make
  // ReadField enlarge it to 65536 bytes.
  std::vector<char> buffer(std::min<size_t>(resultLengths_[column], 65536) + 1);
  ReadField(column, buffer, [&value](const char* data, size_t size) { value.append(data, size); });
  return value;
}

int64_t TSqlQuery::FieldInt64(unsigned column) {
  if (FieldIsNull(column)) return 0;
  int64_t value = 0;
  mysql_api::Bind bind;
  bind.bufferType = mysql_api::TypeLongLong;
  bind.buffer = &value;
  bind.bufferLength = sizeof value;
  // The library converts the column to a 64-bit integer because of the buffer type asked for. NULL
  // has already returned 0 above.
  if (connection_.Client().stmt_fetch_column(statement_, &bind, column, 0) != 0) RaiseStatementError(sql_);
  return value;
}

void TSqlQuery::ReadField(unsigned column, std::vector<char>& buffer,
                          const std::function<void(const char*, size_t)>& sink) {
  if (FieldIsNull(column)) return;
  if (buffer.empty()) buffer.resize(65536);
  const unsigned long total = resultLengths_[column];
  // Reads the value in pieces as large as the buffer: 150000 bytes with a buffer of 65536 give
  // 65536, 65536 and 18928. An empty value never reaches the sink.
  for (unsigned long offset = 0; offset < total;) {
    const unsigned long piece =
        std::min<unsigned long>(static_cast<unsigned long>(buffer.size()), total - offset);
    unsigned long length = 0;
    mysql_api::Bind bind;
    bind.bufferType = mysql_api::TypeBlob;
    bind.buffer = buffer.data();
    bind.bufferLength = piece;
    bind.length = &length;
    if (connection_.Client().stmt_fetch_column(statement_, &bind, column, offset) != 0)
      RaiseStatementError(sql_);
    // The buffer is used again for the next piece, so the sink has to use or copy the bytes before
    // it returns.
    sink(buffer.data(), piece);
    offset += piece;
  }
}

int64_t TSqlQuery::LastInsertId() const {
  // The id belongs to the statement handle, so it has to be read before Clear or a SetSQL with
  // another text closes that handle.
  if (statement_ == nullptr) throw ESoftwareLibError("No statement has run");
  return static_cast<int64_t>(connection_.Client().stmt_insert_id(statement_));
}
