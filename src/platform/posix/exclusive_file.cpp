#include "platform/exclusive_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/file_ops.h"

namespace platform {

ExclusiveFile::~ExclusiveFile() {
  close();
}

ExclusiveFile::ExclusiveFile(ExclusiveFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), error_(other.error_), busy_(other.busy_) {}

ExclusiveFile& ExclusiveFile::operator=(ExclusiveFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
    error_ = other.error_;
    busy_ = other.busy_;
  }
  return *this;
}

bool ExclusiveFile::fail() {
  error_ = errno;
  return false;
}

bool ExclusiveFile::open(const std::string& path, Mode mode) {
  close();
  error_ = 0;
  busy_ = false;
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::OpenExisting:
      flags |= O_RDWR;
      break;
    case Mode::ReadExisting:
      flags |= O_RDONLY;
      break;
    case Mode::CreateOrTruncate:
      flags |= O_RDWR | O_CREAT;
      break;
    case Mode::CreateNew:
      flags |= O_RDWR | O_CREAT | O_EXCL;
      break;
  }
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return fail();
  // The lock, not the open, gives exclusion; a file is emptied only once held.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error_ = errno;
    busy_ = (error_ == EWOULDBLOCK);
    ::close(fd);
    return false;
  }
  if (mode == Mode::CreateOrTruncate && ::ftruncate(fd, 0) != 0) {
    error_ = errno;
    ::close(fd);
    return false;
  }
  handle_ = fd;
  return true;
}

void ExclusiveFile::close() {
  if (handle_ >= 0) {
    ::close(static_cast<int>(handle_));  // also releases the lock
    handle_ = -1;
  }
}

bool ExclusiveFile::isOpen() const {
  return handle_ >= 0;
}

std::string ExclusiveFile::lastErrorText() const {
  return systemErrorText(error_);
}

int64_t ExclusiveFile::size() {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) {
    fail();
    return -1;
  }
  return st.st_size;
}

bool ExclusiveFile::seek(int64_t offset) {
  if (::lseek(static_cast<int>(handle_), offset, SEEK_SET) < 0) return fail();
  return true;
}

int64_t ExclusiveFile::read(void* buffer, size_t count) {
  size_t done = 0;
  auto* out = static_cast<char*>(buffer);
  while (done < count) {
    const ssize_t n = ::read(static_cast<int>(handle_), out + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail();
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

bool ExclusiveFile::write(const void* data, size_t count) {
  size_t done = 0;
  const auto* in = static_cast<const char*>(data);
  while (done < count) {
    const ssize_t n = ::write(static_cast<int>(handle_), in + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail();
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ExclusiveFile::truncate(int64_t length) {
  if (::ftruncate(static_cast<int>(handle_), length) != 0) return fail();
  return true;
}

bool ExclusiveFile::sync() {
  if (::fsync(static_cast<int>(handle_)) != 0) return fail();
  return true;
}

}  // namespace platform
