#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// A file opened for exclusive use: while one ExclusiveFile holds a path, no
// other ExclusiveFile (in this or any other process, on any thread) can open
// it. On POSIX the exclusion is a non-blocking whole-file lock taken right
// after opening; the kernel drops it when the holder dies. On Windows it is
// a share mode of 0. Opening never waits: a held file fails at once, and on
// POSIX anything but a regular file (a FIFO, a device) is refused without
// being read or waited on.
//
// On POSIX a holder always holds the file its path names: when the path was
// deleted or replaced between opening and locking (a holder that deletes the
// file on its way out), the file is opened again.
class ExclusiveFile {
 public:
  enum class Mode {
    OpenExisting,      // read and write an existing file
    ReadExisting,      // read an existing file
    CreateOrTruncate,  // create, or empty an existing file once it is held
    CreateNew,         // create; fail if the file exists
  };
  // Which existing files open() accepts.
  enum class Accept {
    AnyRegularFile,
    // For directories other users can write into (POSIX): a symbolic link as
    // the last part of the path, or a file of another user, is refused
    // without being locked, emptied or written.
    OwnRegularFile,
  };

  ExclusiveFile() = default;
  ~ExclusiveFile();
  ExclusiveFile(ExclusiveFile&& other) noexcept;
  ExclusiveFile& operator=(ExclusiveFile&& other) noexcept;
  ExclusiveFile(const ExclusiveFile&) = delete;
  ExclusiveFile& operator=(const ExclusiveFile&) = delete;

  // Returns false on failure; lastErrorText() then tells why.
  bool open(const std::string& path, Mode mode, Accept accept = Accept::AnyRegularFile);
  void close();
  bool isOpen() const;

  // True when the last failed open failed because another holder has the file.
  bool wasBusy() const { return busy_; }
  int lastError() const { return error_; }
  std::string lastErrorText() const;

  int64_t size();
  bool seek(int64_t offset);
  // Reads up to count bytes; returns the number read, or -1 on error.
  int64_t read(void* buffer, size_t count);
  // Writes all bytes or fails.
  bool write(const void* data, size_t count);
  bool truncate(int64_t length);
  // Flushes the file's data to the storage device.
  bool sync();

 private:
  bool fail();
  intptr_t handle_ = -1;
  int error_ = 0;
  bool busy_ = false;
  std::string refusal_;  // why a file that opened was not accepted
};

}  // namespace platform
