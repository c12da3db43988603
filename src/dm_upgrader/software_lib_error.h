#pragma once

#include <stdexcept>
#include <string>

// An error of the software-library client: what() is the database layer's
// or the file layer's message (never a password); code() is the client
// library's error number (2006: server gone away), 0 for other failures.
class ESoftwareLibError : public std::runtime_error {
 public:
  explicit ESoftwareLibError(const std::string& message, unsigned code = 0)
      : std::runtime_error(message), code_(code) {}
  unsigned code() const { return code_; }

 private:
  unsigned code_;
};

// Error numbers of the MySQL client: no server, unknown host, lost link.
inline bool IsServerUnreachable(unsigned code) {
  return code == 2002 || code == 2003 || code == 2005 || code == 2006 || code == 2013;
}
// Access denied for the user, or to the database.
inline bool IsLoginRefused(unsigned code) {
  return code == 1044 || code == 1045;
}
