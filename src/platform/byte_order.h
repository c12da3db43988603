#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace platform {

// Little-endian integers and IEEE 754 doubles at unaligned addresses, as the
// table files, the single-instance exchange files and the control channel
// carry them, whatever the byte order of the machine.

inline void putUInt32LE(void* at, uint32_t value) {
  auto* b = static_cast<unsigned char*>(at);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(value >> (8 * i));
}

inline uint32_t getUInt32LE(const void* at) {
  const auto* b = static_cast<const unsigned char*>(at);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

inline void putInt32LE(void* at, int32_t value) {
  putUInt32LE(at, static_cast<uint32_t>(value));
}

inline int32_t getInt32LE(const void* at) {
  return static_cast<int32_t>(getUInt32LE(at));
}

inline void putFloat64LE(void* at, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  putUInt32LE(at, static_cast<uint32_t>(bits));
  putUInt32LE(static_cast<unsigned char*>(at) + 4, static_cast<uint32_t>(bits >> 32));
}

inline double getFloat64LE(const void* at) {
  const uint64_t bits = static_cast<uint64_t>(getUInt32LE(at)) |
                        (static_cast<uint64_t>(getUInt32LE(static_cast<const unsigned char*>(at) + 4)) << 32);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

inline void appendUInt32LE(std::string& out, uint32_t value) {
  char b[4];
  putUInt32LE(b, value);
  out.append(b, 4);
}

inline void appendInt32LE(std::string& out, int32_t value) {
  appendUInt32LE(out, static_cast<uint32_t>(value));
}

}  // namespace platform
