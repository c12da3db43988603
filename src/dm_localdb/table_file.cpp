/*
 * Maps table files for the decoder, replaces them through a temporary file, and deletes them. The
 * temporary name depends on the path alone, so writers of one table rely on the caller's lock to
 * take turns.
 */
#include "dm_localdb/table_file.h"

#include <utility>

#include "dm_localdb/mem_table.h"
#include "dm_localdb/table_errors.h"
#include "dm_localdb/table_format.h"
#include "dm_localdb/table_image.h"
#include "platform/exclusive_file.h"
#include "platform/file_ops.h"
#include "platform/mapped_file.h"

std::string TemporaryFileName(const std::string& path) {
  return path + ".tmp";
}

bool ReadTableFile(const std::string& path, TMemTable& table) {
  platform::MappedFile file;
  bool missing = false;
  std::string error;
  if (!file.open(path, missing, &error)) {
    if (missing) return false;
    throw EFileAccessError(EFileAccessError::Kind::Open, path, error);
  }
  DecodeTable(TTableImage(std::move(file)), table);
  return true;
}

void WriteFileAtomically(const std::string& path, const std::string& bytes) {
  WriteFileAtomically(path, [&bytes](const TByteSink& sink) { sink(bytes.data(), bytes.size()); });
}

void WriteFileAtomically(const std::string& path, const std::function<void(const TByteSink&)>& produce) {
  if (path.empty()) throw EStoreError("Filename must not be empty.");
  const std::string temporary = TemporaryFileName(path);
  platform::ExclusiveFile file;
  if (!file.open(temporary, platform::ExclusiveFile::Mode::CreateOrTruncate)) {
    throw EFileAccessError(EFileAccessError::Kind::Create, path, file.lastErrorText());
  }
  auto writeError = [&] {
    return EStoreError("Unable to write file \"" + path + "\": " + file.lastErrorText());
  };
  try {
    produce([&](const char* data, size_t size) {
      if (!file.write(data, size)) throw writeError();
    });
    // Flushed before the rename, so the new name does not refer to contents still waiting to reach
    // the disk.
    if (!file.sync()) throw writeError();
  } catch (...) {
    // Closed first, because Windows can refuse to delete an open file. The error text was already
    // taken when the exception was built.
    file.close();
    platform::deleteFile(temporary);
    throw;
  }
  file.close();
  std::string error;
  if (!platform::replaceFile(temporary, path, &error)) {
    platform::deleteFile(temporary);
    // Raised as an access error, so RunWithRetry repeats a failed replacement; a failed write is a
    // plain EStoreError and is not retried.
    throw EFileAccessError(EFileAccessError::Kind::Create, path, error);
  }
}

void DeleteTableFile(const std::string& path) {
  // The second existence test accepts a file that something else removed in the meantime.
  if (platform::fileExists(path) && !platform::deleteFile(path) && platform::fileExists(path)) {
    throw EStoreError("Failed to delete");
  }
}
