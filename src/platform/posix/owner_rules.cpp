/*
 * Judges a stat result the caller has already taken against one Trust rule and returns the first
 * objection, or an empty string. The checks go from kind to owner to mode bits, and the looser
 * rules return before the later ones. Whether a symbolic link was followed depends on the caller's
 * stat call.
 */
#include "platform/posix/owner_rules.h"

#include <unistd.h>

namespace platform::posix {

std::string untrustedBecause(const struct stat& st, Trust rule) {
  const bool folder =
      rule == Trust::PrivateFolder || rule == Trust::ClosedFolder || rule == Trust::CodeFolder;
  if (folder && !S_ISDIR(st.st_mode)) return "is not a directory";
  if (!folder && !S_ISREG(st.st_mode)) return "is not a regular file";
  if (rule == Trust::RegularFile) return "";
  // The effective user: the owner of what this program creates.
  const bool administratorMayOwn = rule == Trust::CodeFile || rule == Trust::CodeFolder;
  if (st.st_uid != ::geteuid() && !(administratorMayOwn && st.st_uid == 0))
    return "belongs to user id " + std::to_string(st.st_uid);
  if (rule == Trust::OwnFile) return "";
  if (rule == Trust::SecretFile || rule == Trust::PrivateFolder) {
    // Mode 0640 leaves 040 here and is refused; 0600 and 0700 leave 0.
    if ((st.st_mode & 077) != 0)
      return std::string("can be read or changed by other users (mode not ") + (folder ? "0700" : "0600") +
             ")";
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return "can be changed by other users";
  }
  return "";
}

}  // namespace platform::posix
