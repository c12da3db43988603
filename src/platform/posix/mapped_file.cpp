/*
 * Maps a whole file read-only and keeps its descriptor, so the bytes can be reached through the
 * mapping or copied out by read(). Opening closes what was open before, and a failed open leaves
 * the object closed.
 */
#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fail_with.h"
#include "platform/file_ops.h"
#include "platform/posix/unique_fd.h"

namespace platform {

bool MappedFile::open(const std::string& path, bool& missing, std::string* error) {
  close();
  missing = false;
  // O_NONBLOCK: a FIFO under the name must not block the open.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) {
    const int code = errno;
    missing = code == ENOENT || code == ENOTDIR;
    return failWith(error, code == ELOOP ? "a symbolic link, not followed" : systemErrorText(code));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failWith(error, systemErrorText(errno));
  if (!S_ISREG(st.st_mode)) return failWith(error, "not a regular file");
  const auto size = static_cast<size_t>(st.st_size);
  // mmap refuses a length of zero, so an empty file is open with data_ null and size_ 0.
  if (size > 0) {
    void* view = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (view == MAP_FAILED) return failWith(error, systemErrorText(errno));
    data_ = static_cast<const char*>(view);
  }
  size_ = size;
  open_ = true;
  file_ = fd.release();
  return true;
}

bool MappedFile::read(size_t offset, char* into, size_t count, std::string* error) const {
  // Subtracting avoids the overflow that offset + count could have: with size_ 10 and offset 8,
  // count may be at most 2.
  if (offset > size_ || count > size_ - offset) return failWith(error, "beyond the end of the view");
  size_t done = 0;
  while (done < count) {
    const ssize_t n =
        ::pread(static_cast<int>(file_), into + done, count - done, static_cast<off_t>(offset + done));
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0) {
      return failWith(error, "the file ended before its view");  // changed in place
    } else if (errno != EINTR) {
      return failWith(error, systemErrorText(errno));
    }
  }
  return true;
}

// Runs once per opened file; close() resets the flag.
void MappedFile::prefault() const {
  if (prefaulted_ || data_ == nullptr) return;
  prefaulted_ = true;
#ifdef MADV_POPULATE_READ
  // Best effort: on a kernel without it the pages come in one fault at a time.
  ::madvise(const_cast<char*>(data_), size_, MADV_POPULATE_READ);
#endif
}

// A rename over the path changes the name only; the mapping keeps the old file's contents.
bool MappedFile::replaceableWhileMapped() {
  return true;
}

// munmap needs the old size_, so the fields are reset last. Repeated calls do nothing more.
void MappedFile::close() {
  if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
  if (file_ >= 0) ::close(static_cast<int>(file_));
  file_ = -1;
  data_ = nullptr;
  size_ = 0;
  open_ = false;
  prefaulted_ = false;
}

}  // namespace platform
