#pragma once

#include <string>

namespace platform {

// Reads a small file that holds a secret (a password), but only when no
// other user could have read or changed it. POSIX: the path itself must be a
// regular file (a symbolic link is refused), owned by this user, with no
// permission bits for group or others. Windows: the file itself (not a link),
// owned by this user, SYSTEM or Administrators, whose access list lets no
// one else read or change it.
//
// Returns true with the content; false with missing set when no file exists;
// false with the reason (naming the path) when the file is refused or
// unreadable or larger than maxBytes.
bool readPrivateFile(const std::string& path, std::string& content, bool& missing,
                     std::string* reason = nullptr, size_t maxBytes = 65536);

// Creates path, which must not exist (a link in its place is not followed),
// readable and writable by this user alone, and writes bytes to it. On
// failure nothing is left behind and *reason tells why.
bool writeNewPrivateFile(const std::string& path, const std::string& bytes, std::string* reason);

}  // namespace platform
