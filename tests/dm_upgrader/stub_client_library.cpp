// A client library that loads and reports the version "4.1.22", which the
// software-library client refuses. Every function the client resolves is
// here; none but the version, start-up and shut-down ones is meant to be
// called, and stub_init_calls counts the attempts to open a connection.
#include <cstdint>

#define EXPORT extern "C" __declspec(dllexport)

namespace {
int initCalls = 0;
char connection[64];
}  // namespace

EXPORT int stub_init_calls() {
  return initCalls;
}

EXPORT int mysql_server_init(int, char**, char**) {
  return 0;
}
EXPORT void mysql_server_end() {}
EXPORT const char* mysql_get_client_info() {
  return "4.1.22";
}
EXPORT void* mysql_init(void*) {
  ++initCalls;
  return connection;
}
EXPORT int mysql_options(void*, int, const void*) {
  return 1;
}
EXPORT void* mysql_real_connect(void*, const char*, const char*, const char*, const char*, unsigned,
                                const char*, unsigned long) {
  return nullptr;
}
EXPORT void mysql_close(void*) {}
EXPORT unsigned mysql_errno(void*) {
  return 2002;
}
EXPORT const char* mysql_error(void*) {
  return "stub: no server";
}
EXPORT int mysql_real_query(void*, const char*, unsigned long) {
  return 1;
}
EXPORT char mysql_commit(void*) {
  return 1;
}
EXPORT char mysql_rollback(void*) {
  return 1;
}
EXPORT unsigned long mysql_thread_id(void*) {
  return 0;
}
EXPORT void* mysql_stmt_init(void*) {
  return nullptr;
}
EXPORT int mysql_stmt_prepare(void*, const char*, unsigned long) {
  return 1;
}
EXPORT char mysql_stmt_bind_param(void*, void*) {
  return 1;
}
EXPORT char mysql_stmt_bind_result(void*, void*) {
  return 1;
}
EXPORT int mysql_stmt_execute(void*) {
  return 1;
}
EXPORT int mysql_stmt_fetch(void*) {
  return 1;
}
EXPORT int mysql_stmt_fetch_column(void*, void*, unsigned, unsigned long) {
  return 1;
}
EXPORT char mysql_stmt_free_result(void*) {
  return 1;
}
EXPORT char mysql_stmt_close(void*) {
  return 1;
}
EXPORT unsigned mysql_stmt_errno(void*) {
  return 2002;
}
EXPORT const char* mysql_stmt_error(void*) {
  return "stub: no server";
}
EXPORT unsigned long mysql_stmt_param_count(void*) {
  return 0;
}
EXPORT unsigned mysql_stmt_field_count(void*) {
  return 0;
}
EXPORT unsigned long long mysql_stmt_insert_id(void*) {
  return 0;
}
