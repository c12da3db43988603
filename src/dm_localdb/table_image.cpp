/*
 * Serves the bytes behind an open table's records from a file mapping while one is open, otherwise
 * from the image's own string.
 */
#include "dm_localdb/table_image.h"

#include <cstdint>
#include <utility>

#include "dm_localdb/table_errors.h"

const char* TTableImage::Fetch(const char* at, size_t size, std::string& buffer) const {
  const auto begin = reinterpret_cast<uintptr_t>(mapped_.data());
  const auto from = reinterpret_cast<uintptr_t>(at);
  if (!mapped_.isOpen() || size == 0 || from < begin || from - begin >= mapped_.size()) return at;
  buffer.resize(size);
  std::string error;
  if (!mapped_.read(from - begin, buffer.data(), size, &error)) {
    throw EStoreError("Unable to read the table's file: " + error);
  }
  return buffer.data();
}

char* TTableImage::Own() {
  if (mapped_.isOpen()) {
    // Copied before the close, which ends the view being copied from.
    owned_.assign(mapped_.data(), mapped_.size());
    mapped_.close();
  }
  return owned_.data();
}

void TTableImage::Release() {
  mapped_.close();
  // Swapping with an empty string gives the memory back; clear() may keep the capacity.
  std::string().swap(owned_);
}
