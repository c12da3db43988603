#pragma once

#include <sys/stat.h>

#include <string>

namespace platform::posix {

// What a file or folder found in the environment must be before it is
// trusted, one rule per use. Each names its kind, who may own it and what
// no one else may do with it.
enum class Trust {
  RegularFile,    // a regular file of anyone (a lock file shared with others)
  OwnFile,        // a regular file of this user (a lock or request file others may read)
  SecretFile,     // a regular file of this user that no one else may read or change
  PrivateFolder,  // a folder of this user that no one else may enter
  ClosedFolder,   // a folder of this user that no one else may change
  CodeFile,       // a regular file of this user or the administrator that no one else may change
  CodeFolder,     // a folder of this user or the administrator that no one else may change
};

// The refusal of a path that is a symbolic link where a link is not followed.
inline constexpr const char* kSymbolicLink = "is a symbolic link";

// "" when st meets the rule; otherwise why not, worded to follow the name
// of what was looked at: "is not a regular file", "is not a directory",
// "belongs to user id 1001", "can be read or changed by other users (mode
// not 0600)", "can be changed by other users".
std::string untrustedBecause(const struct stat& st, Trust rule);

}  // namespace platform::posix
