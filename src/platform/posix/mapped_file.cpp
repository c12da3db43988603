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
  if (size > 0) {
    int flags = MAP_PRIVATE;
#ifdef MAP_POPULATE
    flags |= MAP_POPULATE;  // the whole file is read anyway: one call instead of a fault per page
#endif
    void* view = ::mmap(nullptr, size, PROT_READ, flags, fd.get(), 0);
    if (view == MAP_FAILED) return failWith(error, systemErrorText(errno));
    data_ = static_cast<const char*>(view);
  }
  size_ = size;
  open_ = true;
  file_ = fd.release();
  return true;
}

bool MappedFile::replaceableWhileMapped() {
  return true;
}

void MappedFile::close() {
  if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
  if (file_ >= 0) ::close(static_cast<int>(file_));
  file_ = -1;
  data_ = nullptr;
  size_ = 0;
  open_ = false;
}

}  // namespace platform
