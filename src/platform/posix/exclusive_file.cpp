#include "platform/exclusive_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/file_ops.h"
#include "platform/posix/owner_rules.h"
#include "platform/posix/unique_fd.h"

namespace platform {

ExclusiveFile::~ExclusiveFile() {
  close();
}

ExclusiveFile::ExclusiveFile(ExclusiveFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      error_(other.error_),
      busy_(other.busy_),
      refusal_(std::move(other.refusal_)) {}

ExclusiveFile& ExclusiveFile::operator=(ExclusiveFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
    error_ = other.error_;
    busy_ = other.busy_;
    refusal_ = std::move(other.refusal_);
  }
  return *this;
}

bool ExclusiveFile::fail() {
  error_ = errno;
  return false;
}

namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Attempts before open() gives up on a path that keeps being replaced.
constexpr int kReopenAttempts = 100;

}  // namespace

bool ExclusiveFile::open(const std::string& path, Mode mode, Accept accept) {
  close();
  error_ = 0;
  busy_ = false;
  refusal_.clear();
  // Never wait in open() itself: a FIFO would block it until a writer comes.
  int flags = O_CLOEXEC | O_NONBLOCK;
  if (accept == Accept::OwnRegularFile) flags |= O_NOFOLLOW;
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
  for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
    UniqueFd fd(::open(path.c_str(), flags, 0666));
    if (fd.get() < 0) return fail();
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) return fail();
    if (const std::string why = posix::untrustedBecause(
            opened, accept == Accept::OwnRegularFile ? posix::Trust::OwnFile : posix::Trust::RegularFile);
        !why.empty()) {
      refusal_ = path + " " + why + "; left alone";
      return false;
    }
    // The lock, not the open, gives exclusion; a file is emptied only once held.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      error_ = errno;
      busy_ = (error_ == EWOULDBLOCK);
      return false;
    }
    // A holder that deletes the file on its way out may have done so between
    // our open and our lock: the lock would then be on a file nobody else
    // can find, while the next start creates a new one.
    struct stat named {};
    const int statResult =
        accept == Accept::OwnRegularFile ? ::lstat(path.c_str(), &named) : ::stat(path.c_str(), &named);
    if (statResult != 0 || !sameFile(opened, named)) continue;
    // Flags for reading and writing a regular file: blocking.
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    if (mode == Mode::CreateOrTruncate && ::ftruncate(fd.get(), 0) != 0) return fail();
    handle_ = fd.release();
    return true;
  }
  refusal_ = path + " was replaced " + std::to_string(kReopenAttempts) + " times while being opened";
  return false;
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
  if (!refusal_.empty()) return refusal_;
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
