#pragma once

#include <string>

namespace platform {

enum class HoldState {
  Held,     // a process holds the file as an ExclusiveFile
  Free,     // nobody holds it, or it does not exist
  Unknown,  // cannot be told; the error says why
};

// Whether some process holds path as an ExclusiveFile, told without taking
// the file: on POSIX from the kernel's list of whole-file locks, on Windows
// from a shared open for reading that fails while the holder's share mode
// of 0 stands (the handle is closed at once).
HoldState exclusiveHoldOf(const std::string& path, std::string* error);

}  // namespace platform
