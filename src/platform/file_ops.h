#pragma once

#include <string>
#include <vector>

namespace platform {

bool fileExists(const std::string& path);
bool directoryExists(const std::string& path);
// True when path itself names a regular file of the calling user: a symbolic
// link (not followed), a FIFO or another user's file is not one. Windows,
// whose temporary folders are per user, asks only for a file that is not a
// directory or a link.
bool isOwnRegularFile(const std::string& path);
// Tells in isDirectory whether path names a directory; a path that does not
// exist, or names something else, is no directory. Returns false with the
// system's error text when that cannot be told (for instance a parent folder
// that may not be searched).
bool probeDirectory(const std::string& path, bool& isDirectory, std::string* error = nullptr);
// The names of the entries of dir whose names begin with prefix, in no
// particular order; none when dir cannot be read. Windows asks the system
// for the pattern prefix* only, so that a folder full of other files (a
// user's TEMP) costs no more than the matches.
std::vector<std::string> fileNamesStartingWith(const std::string& dir, const std::string& prefix);
// Creates the directory with all missing parents; true when it exists afterwards.
bool createDirectories(const std::string& path);
// Creates a new directory below parent named prefix followed by random
// characters, which only this user may enter (POSIX: mode 0700), and returns
// its path without a trailing delimiter; "" with the system's reason when
// none can be made. Never reuses an existing directory.
std::string createPrivateDirectory(const std::string& parent, const std::string& prefix,
                                   std::string* error = nullptr);
// Deletes a file; on failure returns false and, if given, the system's error text.
bool deleteFile(const std::string& path, std::string* error = nullptr);
// Renames from over to, replacing an existing file atomically where the
// platform allows it.
bool replaceFile(const std::string& from, const std::string& to, std::string* error = nullptr);

// Why a file operation failed. heldByOther: another process holds one of the
// files for now, and the same call may succeed a moment later (Windows: a
// sharing or lock violation, as a virus scanner causes while it reads a new
// file; never on POSIX, where an open file can be read and renamed).
struct FileOpError {
  std::string text;
  bool heldByOther = false;
};
// replaceFile, telling whether the failure may pass. A running program's
// file can be renamed on every platform; on Windows it cannot be replaced.
bool replaceFile(const std::string& from, const std::string& to, FileOpError& error);
// Copies the bytes of from to to, replacing an existing file.
bool copyFile(const std::string& from, const std::string& to, FileOpError& error);

// The system's text for an error number of this platform.
std::string systemErrorText(int code);

}  // namespace platform
