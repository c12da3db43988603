#pragma once

#include <string>

namespace platform {

// The user's temporary directory, where programs of this user exchange small
// files (the single-instance guard's lock and message files), with a trailing
// path delimiter.
//
// The rule: the environment variable TEMP, or TMP when TEMP is empty. On
// POSIX that directory is trusted only when it is a real directory (not a
// symbolic link) of this user that group and others cannot write into;
// otherwise, and when both are empty, the runtime directory below is used,
// and *notice (if given) says why TEMP or TMP was passed over. A private
// directory that belongs to another user, is not a real directory or is open
// to other users is refused: the result is then "" and *error (if given)
// tells why. The rule never falls back to a directory other users can write
// into.
std::string userTempDir(std::string* error = nullptr, std::string* notice = nullptr);

// The per-user runtime directory, never shared with other users, with a
// trailing delimiter: $XDG_RUNTIME_DIR when it is an absolute path that passes
// the test above, else the private directory /tmp/maintd-<uid>, created with
// mode 0700 ("" with *error when refused).
// TEMP and TMP play no part. The message channels live here.
std::string userRuntimeDir(std::string* error = nullptr);

// The private per-user directory below parent (POSIX: parent/maintd-<uid>,
// mode 0700), created when missing and checked as above; "" with *error when
// refused. userTempDir() uses it with the system's shared temporary folder.
std::string privateTempDir(const std::string& parent, std::string* error = nullptr);

}  // namespace platform
