#pragma once

#include <stdexcept>
#include <string>

// Base of every error of the local store; what() is the exact message text.
class EStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A table file (or its lock) could not be opened or created:
// "Unable to open file \"%s\": %s" or "Unable to create file \"%s\": %s".
// These are the errors that TdmLocalDB::RunWithRetry retries.
class EFileAccessError : public EStoreError {
 public:
  enum class Kind { Open, Create };
  EFileAccessError(Kind kind, const std::string& fileName, const std::string& systemText);
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// The bytes of a table file do not form a valid table (markers, lengths,
// field types). Never retried.
class ETableFormatError : public EStoreError {
 public:
  using EStoreError::EStoreError;
};

// A store found a record appended since the table was read whose text in
// the table's unique field (TMemTable::SetUniqueText) another record has:
// "Duplicate text in field \"%s\": \"%s\"". The file is left as it was.
class EDuplicateKey : public EStoreError {
 public:
  using EStoreError::EStoreError;
};
