/*
 * Helpers for tests that handle raw table bytes: integers go to and from four little-endian bytes,
 * spaced hex text becomes a byte string, and a table comes back already open.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dm_localdb/mem_table.h"

namespace localdbtest {

inline std::string le32(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  return std::string{static_cast<char>(u & 0xff), static_cast<char>((u >> 8) & 0xff),
                     static_cast<char>((u >> 16) & 0xff), static_cast<char>((u >> 24) & 0xff)};
}

// Starts from the highest byte, so 07 01 00 00 gives 0x107; at() throws when fewer than four bytes
// remain.
inline int32_t readLe32(const std::string& bytes, size_t at) {
  uint32_t u = 0;
  for (int i = 3; i >= 0; --i)
    u = (u << 8) | static_cast<unsigned char>(bytes.at(at + static_cast<size_t>(i)));
  return static_cast<int32_t>(u);
}

// "07 75 73" -> bytes
inline std::string hexBytes(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    // A lone last digit still makes a byte; stoi throws on a pair without a hex digit.
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    i += 2;
  }
  return out;
}

// An open, empty table with the given definitions.
inline std::unique_ptr<TMemTable> openTable(std::vector<TFieldDef> defs, std::string fileName = "t.data") {
  auto table = std::make_unique<TMemTable>(std::move(fileName), std::move(defs));
  table->OpenEmpty();
  return table;
}

}  // namespace localdbtest
