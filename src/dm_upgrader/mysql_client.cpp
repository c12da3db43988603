/*
 * Loads the MySQL client library at run time and fills a table of function pointers that other
 * code calls through. Load creates the object, resolves every pointer and only then initialises
 * the library, so a caller gets either a fully usable client or nullptr. The flag initialised_
 * links Load to the destructor, which ends the library's use only if it was begun.
 */
#include "dm_upgrader/mysql_client.h"

namespace {

// Resolves one function into its pointer; false when the library lacks it.
template <typename F>
bool resolve(const platform::DynamicLibrary& library, const char* name, F& target, std::string* missing) {
  // An exported symbol carries no type, so nothing checks it against the pointer's declaration. A
  // signature that differs from the library's would compile and fail only when called.
  target = reinterpret_cast<F>(library.symbol(name));
  if (target == nullptr && missing != nullptr) *missing = name;
  return target != nullptr;
}

}  // namespace

std::unique_ptr<TMysqlClient> TMysqlClient::Load(const std::string& path, std::string* reason,
                                                 const std::string& trustedFolder) {
  // The constructor is private, so std::make_unique cannot reach it. Each early return below
  // destroys this object while initialised_ is still false, which keeps the destructor from
  // calling a server_end that may be null.
  std::unique_ptr<TMysqlClient> client(new TMysqlClient());
  client->library_.setTrustedFolder(trustedFolder);
  if (!client->library_.load(path, reason)) return nullptr;
  const platform::DynamicLibrary& lib = client->library_;
  std::string missing;
  TMysqlClient& c = *client;
  // mysql_library_init/end are macros of the C interface for these two.
  const bool complete =
      resolve(lib, "mysql_server_init", c.server_init, &missing) &&
      resolve(lib, "mysql_server_end", c.server_end, &missing) &&
      resolve(lib, "mysql_get_client_info", c.get_client_info, &missing) &&
      resolve(lib, "mysql_init", c.init, &missing) && resolve(lib, "mysql_options", c.options, &missing) &&
      resolve(lib, "mysql_real_connect", c.real_connect, &missing) &&
      resolve(lib, "mysql_close", c.close, &missing) && resolve(lib, "mysql_errno", c.errno_, &missing) &&
      resolve(lib, "mysql_error", c.error, &missing) &&
      resolve(lib, "mysql_real_query", c.real_query, &missing) &&
      resolve(lib, "mysql_commit", c.commit, &missing) &&
      resolve(lib, "mysql_rollback", c.rollback, &missing) &&
      resolve(lib, "mysql_thread_id", c.thread_id, &missing) &&
      resolve(lib, "mysql_stmt_init", c.stmt_init, &missing) &&
      resolve(lib, "mysql_stmt_prepare", c.stmt_prepare, &missing) &&
      resolve(lib, "mysql_stmt_bind_param", c.stmt_bind_param, &missing) &&
      resolve(lib, "mysql_stmt_bind_result", c.stmt_bind_result, &missing) &&
      resolve(lib, "mysql_stmt_execute", c.stmt_execute, &missing) &&
      resolve(lib, "mysql_stmt_fetch", c.stmt_fetch, &missing) &&
      resolve(lib, "mysql_stmt_fetch_column", c.stmt_fetch_column, &missing) &&
      resolve(lib, "mysql_stmt_free_result", c.stmt_free_result, &missing) &&
      resolve(lib, "mysql_stmt_close", c.stmt_close, &missing) &&
      resolve(lib, "mysql_stmt_errno", c.stmt_errno, &missing) &&
      resolve(lib, "mysql_stmt_error", c.stmt_error, &missing) &&
      resolve(lib, "mysql_stmt_param_count", c.stmt_param_count, &missing) &&
      resolve(lib, "mysql_stmt_field_count", c.stmt_field_count, &missing) &&
      resolve(lib, "mysql_stmt_insert_id", c.stmt_insert_id, &missing);
  // The chain of && stops at the first failure, so missing holds the first absent name and the
  // pointers after it stay null.
  if (!complete) {
    if (reason) *reason = path + " lacks the function " + missing;
    return nullptr;
  }
  if (c.server_init(0, nullptr, nullptr) != 0) {
    if (reason) *reason = path + ": the client library failed to initialise";
    return nullptr;
  }
  // Set only after server_init has succeeded, because it obliges the destructor to make the
  // matching server_end call.
  c.initialised_ = true;
  return client;
}

TMysqlClient::~TMysqlClient() {
  // The destructor's body runs before the members are destroyed, so library_ is still there for
  // this call. Connections made through this client have to be closed earlier.
  if (initialised_) server_end();
}

std::string TMysqlClient::ClientInfo() const {
  // Building a std::string from a null pointer is undefined, hence the test.
  const char* info = get_client_info();
  return info != nullptr ? info : "";
}

bool TMysqlClient::IsSupportedClientVersion(const std::string& version) {
  // "5.6": the MySQL 5.6 client; "10.": MariaDB's own client library;
  // "3.": the MariaDB connector Debian ships (3.3.x), which speaks the same
  // protocol to a MySQL 5.6 server.
  for (const char* prefix : {"5.6", "10.", "3."})
    if (version.rfind(prefix, 0) == 0) return true;
  // The search at position 0 only accepts a prefix: "3.3.20" matches "3.", while an empty string,
  // which ClientInfo gives for a null answer, ends up here.
  return false;
}
