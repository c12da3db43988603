#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/dynamic_library.h"

// The part of the MySQL client library's C interface this program uses,
// declared from the interface's documentation (the library is loaded at run
// time, so its headers are not needed). The handles are opaque; MYSQL_BIND
// is the one structure whose layout matters.
namespace mysql_api {

struct Connection;  // MYSQL
struct Statement;   // MYSQL_STMT

using Flag = char;  // my_bool of the C interface: one byte

// enum enum_field_types (the values this program binds).
enum FieldType : int {
  TypeLong = 3,      // 32-bit integer
  TypeLongLong = 8,  // 64-bit integer
  TypeBlob = 252,    // byte string
  TypeString = 254,  // character string
};

// enum mysql_option (the values this program sets).
enum Option : int {
  OptConnectTimeout = 0,        // unsigned int*, seconds
  OptSetCharsetName = 7,        // const char*
  OptReadTimeout = 11,          // unsigned int*, seconds
  OptWriteTimeout = 12,         // unsigned int*, seconds
  OptSslVerifyServerCert = 21,  // my_bool*: certificate chain and host name
  OptSslCa = 27,                // const char*: CA file (PEM)
  OptSslEnforce = 38,           // my_bool*: no connection without TLS
  OptRestrictedAuth = 7026,     // const char*: the only client plugins allowed (Connector/C 3.3+)
};

// MYSQL_BIND: one parameter or result column of a prepared statement.
struct Bind {
  unsigned long* length = nullptr;  // bytes of the value
  Flag* isNull = nullptr;
  void* buffer = nullptr;
  Flag* error = nullptr;
  unsigned char* rowPtr = nullptr;  // the client library's own
  void (*storeParamFunc)(void*, Bind*) = nullptr;
  void (*fetchResult)(Bind*, void*, unsigned char**) = nullptr;
  void (*skipResult)(Bind*, void*, unsigned char**) = nullptr;
  unsigned long bufferLength = 0;
  unsigned long offset = 0;
  unsigned long lengthValue = 0;
  unsigned int flags = 0;  // param_number in some versions
  unsigned int packLength = 0;
  int bufferType = 0;  // FieldType
  Flag errorValue = 0;
  Flag isUnsigned = 0;
  Flag longDataUsed = 0;
  Flag isNullValue = 0;
  void* extension = nullptr;
};

// Results of mysql_stmt_fetch.
inline constexpr int FetchNoData = 100;
inline constexpr int FetchDataTruncated = 101;

// Error numbers of the client.
inline constexpr unsigned ServerGoneError = 2006;
inline constexpr unsigned ServerLost = 2013;

}  // namespace mysql_api

// The client library, loaded and initialised; owns the loaded library and
// ends the library's use when it goes. Function pointers are the C
// interface's functions of the same name.
class TMysqlClient {
 public:
  // Loads the library at path and resolves every function this program
  // needs. Returns nullptr, with the reason, when that fails.
  // The folders above path are checked up to trustedFolder (see
  // platform::DynamicLibrary).
  static std::unique_ptr<TMysqlClient> Load(const std::string& path, std::string* reason,
                                            const std::string& trustedFolder = "");
  ~TMysqlClient();
  TMysqlClient(const TMysqlClient&) = delete;
  TMysqlClient& operator=(const TMysqlClient&) = delete;

  // The version the library reports, e.g. "3.3.20".
  std::string ClientInfo() const;
  // Whether this program works with the library's reported version.
  static bool IsSupportedClientVersion(const std::string& version);

  using MYSQL = mysql_api::Connection;
  using STMT = mysql_api::Statement;
  using Bind = mysql_api::Bind;

  int (*server_init)(int, char**, char**) = nullptr;
  void (*server_end)() = nullptr;
  const char* (*get_client_info)() = nullptr;
  MYSQL* (*init)(MYSQL*) = nullptr;
  int (*options)(MYSQL*, int, const void*) = nullptr;
  MYSQL* (*real_connect)(MYSQL*, const char*, const char*, const char*, const char*, unsigned int,
                         const char*, unsigned long) = nullptr;
  void (*close)(MYSQL*) = nullptr;
  unsigned int (*errno_)(MYSQL*) = nullptr;
  const char* (*error)(MYSQL*) = nullptr;
  int (*real_query)(MYSQL*, const char*, unsigned long) = nullptr;
  mysql_api::Flag (*commit)(MYSQL*) = nullptr;
  mysql_api::Flag (*rollback)(MYSQL*) = nullptr;
  unsigned long (*thread_id)(MYSQL*) = nullptr;

  STMT* (*stmt_init)(MYSQL*) = nullptr;
  int (*stmt_prepare)(STMT*, const char*, unsigned long) = nullptr;
  mysql_api::Flag (*stmt_bind_param)(STMT*, Bind*) = nullptr;
  mysql_api::Flag (*stmt_bind_result)(STMT*, Bind*) = nullptr;
  int (*stmt_execute)(STMT*) = nullptr;
  int (*stmt_fetch)(STMT*) = nullptr;
  int (*stmt_fetch_column)(STMT*, Bind*, unsigned int, unsigned long) = nullptr;
  mysql_api::Flag (*stmt_free_result)(STMT*) = nullptr;
  mysql_api::Flag (*stmt_close)(STMT*) = nullptr;
  unsigned int (*stmt_errno)(STMT*) = nullptr;
  const char* (*stmt_error)(STMT*) = nullptr;
  unsigned long (*stmt_param_count)(STMT*) = nullptr;
  unsigned int (*stmt_field_count)(STMT*) = nullptr;
  unsigned long long (*stmt_insert_id)(STMT*) = nullptr;

 private:
  TMysqlClient() = default;
  platform::DynamicLibrary library_;
  bool initialised_ = false;
};

// The documented layout on 64-bit POSIX systems (8-byte long and pointer).
static_assert(sizeof(long) != 8 || sizeof(void*) != 8 || sizeof(mysql_api::Bind) == 112);
