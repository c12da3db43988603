#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace platform {

// A read-only view of a whole regular file, mapped into memory instead of
// copied, so that a reader decodes a table file where it lies.
//
// Opened without any lock: writers replace such files by renaming a complete
// new one over them, so a view shows one whole version and the file it maps
// never changes under it. (A file changed in place while mapped would end the
// program on POSIX; nothing of this system writes its tables that way.) A
// symbolic link as the last component is not followed and anything but a
// regular file is refused, without blocking. On Windows an open view keeps
// the file from being replaced or deleted, as an open file does: a writer's
// rename fails until the view is closed, so holders close it soon.
//
// An empty file gives an open view without memory: data() is nullptr and
// size() 0. One owner; moving hands the view over. On POSIX the file stays
// open with the view, so that read() can read from it.
//
// The view is mapped without touching its pages. On the systems this runs
// on, the first touch of each page of a view costs more than reading that
// page into a small buffer, so a reader that goes through the whole file
// once reads it (read()), and one that comes back to its bytes brings the
// view in at once (prefault()).
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile() { close(); }
  MappedFile(MappedFile&& other) noexcept { take(other); }
  MappedFile& operator=(MappedFile&& other) noexcept {
    if (this != &other) {
      close();
      take(other);
    }
    return *this;
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Maps the file at path, closing a view held before. On failure returns
  // false with the reason in error; missing is then true when there is no
  // file at path (also when a folder on the way is missing).
  bool open(const std::string& path, bool& missing, std::string* error = nullptr);
  void close();

  // Whether a file may be renamed over while a view of it is open (POSIX:
  // yes, the view keeps the old file; Windows: no).
  static bool replaceableWhileMapped();

  bool isOpen() const { return open_; }
  const char* data() const { return data_; }
  size_t size() const { return size_; }

  // Copies count bytes of the view from offset into `into` (POSIX: read from
  // the file, without touching the view). False, with the reason in error,
  // when they cannot be read.
  bool read(size_t offset, char* into, size_t count, std::string* error = nullptr) const;
  // Maps every page of the view in one call (POSIX, where the system can)
  // instead of one fault per page touched; once per view, later calls do nothing.
  void prefault() const;

 private:
  void take(MappedFile& other) noexcept {
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    open_ = std::exchange(other.open_, false);
    file_ = std::exchange(other.file_, -1);
    prefaulted_ = std::exchange(other.prefaulted_, false);
  }

  const char* data_ = nullptr;
  size_t size_ = 0;
  bool open_ = false;
  intptr_t file_ = -1;  // POSIX: the mapped file's descriptor
  mutable bool prefaulted_ = false;
};

}  // namespace platform
