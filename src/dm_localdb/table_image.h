#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "platform/mapped_file.h"

// The bytes of a table file that the records of an open table point into:
// either a mapping of the file (what a read gives, nothing copied) or bytes
// of its own (a buffer handed over, or the mapping copied once). The copy is
// made only when the bytes must change, or before the table is written over
// the file it maps where the system refuses that while a view of it is open
// (Windows).
class TTableImage {
 public:
  TTableImage() = default;
  explicit TTableImage(std::string bytes) : owned_(std::move(bytes)) {}
  explicit TTableImage(platform::MappedFile mapping) : mapped_(std::move(mapping)) {}

  const char* Data() const { return mapped_.isOpen() ? mapped_.data() : owned_.data(); }
  size_t Size() const { return mapped_.isOpen() ? mapped_.size() : owned_.size(); }
  bool IsMapped() const { return mapped_.isOpen(); }
  // Size bytes from at: read from the file into buffer where they lie in the
  // mapping (see platform::MappedFile), else at itself (bytes elsewhere).
  // Throws EStoreError when the file cannot be read.
  const char* Fetch(const char* at, size_t size, std::string& buffer) const;
  // Brings the whole mapping in before its bytes are read where they lie.
  void Prefault() const { mapped_.prefault(); }

  // The bytes as a buffer of their own (copying a mapping, then closing it);
  // pointers into the old bytes move by the returned data's distance from Data().
  char* Own();
  // Drops the bytes and releases their memory.
  void Release();

 private:
  std::string owned_;
  platform::MappedFile mapped_;
};
