/*
 * Wraps a Win32 file handle opened without sharing, so that an open object also acts as a lock on
 * its file. open() stores the handle or records why it failed; reading, writing and sizing then
 * work on that handle and its file pointer. Failures go through fail(), whose stored code
 * lastErrorText() turns into text. Moving hands the handle over and leaves the source closed.
 */
#include "platform/exclusive_file.h"

#include <windows.h>

#include <utility>

#include "platform/file_ops.h"
#include "wide_text.h"

namespace platform {

namespace {

constexpr intptr_t kClosed = -1;  // INVALID_HANDLE_VALUE

HANDLE handleOf(intptr_t value) {
  return reinterpret_cast<HANDLE>(value);
}

}  // namespace

ExclusiveFile::~ExclusiveFile() {
  close();
}

ExclusiveFile::ExclusiveFile(ExclusiveFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kClosed)),
      error_(other.error_),
      busy_(other.busy_),
      refusal_(std::move(other.refusal_)) {}

ExclusiveFile& ExclusiveFile::operator=(ExclusiveFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, kClosed);
    error_ = other.error_;
    busy_ = other.busy_;
    refusal_ = std::move(other.refusal_);
  }
  return *this;
}

bool ExclusiveFile::fail() {
  // Call this right after the failed system call, because a later one may overwrite the thread's
  // last error.
  error_ = static_cast<int>(::GetLastError());
  return false;
}

// The per-user temporary folder of Windows is closed to other users, and a
// share mode of 0 keeps the file from being replaced while held: accept adds
// nothing here.
bool ExclusiveFile::open(const std::string& path, Mode mode, Accept /*accept*/) {
  // The file held before is released first, and stays released even if the new open fails.
  close();
  error_ = 0;
  busy_ = false;
  DWORD access = GENERIC_READ | GENERIC_WRITE;
  DWORD disposition = OPEN_EXISTING;
  switch (mode) {
    case Mode::OpenExisting:
      break;
    case Mode::ReadExisting:
      access = GENERIC_READ;
      break;
    case Mode::CreateOrTruncate:
      disposition = OPEN_ALWAYS;  // emptied below, once held
      break;
    case Mode::CreateNew:
      disposition = CREATE_NEW;
      break;
  }
  // Share mode 0: nobody else may open the file while we hold it.
  const HANDLE h = ::CreateFileW(win32::toWide(path).c_str(), access, 0, nullptr, disposition,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    fail();
    // Only these codes mean that someone else holds the file; a missing file or denied access
    // leaves busy_ false.
    busy_ = error_ == ERROR_SHARING_VIOLATION || error_ == ERROR_LOCK_VIOLATION;
    return false;
  }
  // The pointer of a fresh handle is at 0, so setting the end there empties the file.
  if (mode == Mode::CreateOrTruncate && !::SetEndOfFile(h)) {
    fail();
    ::CloseHandle(h);
    return false;
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  return true;
}

void ExclusiveFile::close() {
  if (handle_ != kClosed) {
    ::CloseHandle(handleOf(handle_));
    handle_ = kClosed;
  }
}

bool ExclusiveFile::isOpen() const {
  return handle_ != kClosed;
}

std::string ExclusiveFile::lastErrorText() const {
  return systemErrorText(error_);
}

int64_t ExclusiveFile::size() {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handleOf(handle_), &size)) {
    fail();
    return -1;
  }
  return size.QuadPart;
}

bool ExclusiveFile::seek(int64_t offset) {
  LARGE_INTEGER to{};
  to.QuadPart = offset;
  if (offset < 0 || !::SetFilePointerEx(handleOf(handle_), to, nullptr, FILE_BEGIN)) return fail();
  return true;
}

int64_t ExclusiveFile::read(void* buffer, size_t count) {
  size_t done = 0;
  auto* out = static_cast<char*>(buffer);
  while (done < count) {
    // ReadFile takes a 32-bit count, so larger requests are split: 2.5 GiB is read as 1, 1 and 0.5
    // GiB.
    const DWORD chunk = static_cast<DWORD>(count - done < (1u << 30) ? count - done : (1u << 30));
    DWORD got = 0;
    if (!::ReadFile(handleOf(handle_), out + done, chunk, &got, nullptr)) {
      fail();
      return -1;
    }
    // End of file: the result may be less than count, and is 0 when nothing was left.
    if (got == 0) break;
    done += got;
  }
  return static_cast<int64_t>(done);
}

bool ExclusiveFile::write(const void* data, size_t count) {
  size_t done = 0;
  const auto* in = static_cast<const char*>(data);
  while (done < count) {
    const DWORD chunk = static_cast<DWORD>(count - done < (1u << 30) ? count - done : (1u << 30));
    DWORD written = 0;
    // If a later piece fails, the pieces before it are already in the file.
    if (!::WriteFile(handleOf(handle_), in + done, chunk, &written, nullptr)) return fail();
    done += written;
  }
  return true;
}

bool ExclusiveFile::truncate(int64_t length) {
  // SetEndOfFile cuts at the file pointer; the pointer is put back afterwards
  // so that truncating does not move it (as ftruncate does not).
  const HANDLE h = handleOf(handle_);
  LARGE_INTEGER zero{}, current{}, to{};
  to.QuadPart = length;
  // Moving by zero changes nothing but reports the position. With the pointer at 100, truncate(40)
  // moves it to 40, cuts there and returns it to 100, past the new end.
  if (length < 0 || !::SetFilePointerEx(h, zero, &current, FILE_CURRENT)) return fail();
  if (!::SetFilePointerEx(h, to, nullptr, FILE_BEGIN) || !::SetEndOfFile(h)) {
    // The code is saved before the pointer is put back, as that call could replace it.
    fail();
    ::SetFilePointerEx(h, current, nullptr, FILE_BEGIN);
    return false;
  }
  if (!::SetFilePointerEx(h, current, nullptr, FILE_BEGIN)) return fail();
  return true;
}

bool ExclusiveFile::sync() {
  if (!::FlushFileBuffers(handleOf(handle_))) return fail();
  return true;
}

}  // namespace platform
