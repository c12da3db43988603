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
