#include "platform/mapped_file.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

#include "platform/fail_with.h"
#include "platform/file_ops.h"
#include "wide_text.h"

namespace platform {

namespace {

struct HandleCloser {
  HANDLE h;
  ~HandleCloser() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};

std::string lastErrorText() {
  return systemErrorText(static_cast<int>(::GetLastError()));
}

}  // namespace

bool MappedFile::open(const std::string& path, bool& missing, std::string* error) {
  close();
  missing = false;
  // Other readers may share the file; a writer's rename over it fails while
  // it is open or mapped here, and the writer retries.
  const HANDLE file =
      ::CreateFileW(win32::toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    return failWith(error, systemErrorText(static_cast<int>(code)));
  }
  const HandleCloser fileCloser{file};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) return failWith(error, lastErrorText());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return failWith(error, "a link, not followed");
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || ::GetFileType(file) != FILE_TYPE_DISK)
    return failWith(error, "not a regular file");
  const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > 0) {
    // A file cannot be mapped with size 0; the view keeps the section alive
    // after both handles are closed.
    const HANDLE section = ::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (section == nullptr) return failWith(error, lastErrorText());
    const HandleCloser sectionCloser{section};
    const void* view = ::MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0);
    if (view == nullptr) return failWith(error, lastErrorText());
    data_ = static_cast<const char*>(view);
  }
  size_ = static_cast<size_t>(size);
  open_ = true;
  return true;
}

bool MappedFile::read(size_t offset, char* into, size_t count, std::string* error) const {
  if (offset > size_ || count > size_ - offset) return failWith(error, "beyond the end of the view");
  if (count > 0) std::memcpy(into, data_ + offset, count);  // the view is the only handle kept
  return true;
}

void MappedFile::prefault() const {
  prefaulted_ = true;  // pages come in as they are touched
}

bool MappedFile::replaceableWhileMapped() {
  return false;
}

void MappedFile::close() {
  if (data_ != nullptr) ::UnmapViewOfFile(data_);
  data_ = nullptr;
  size_ = 0;
  open_ = false;
  prefaulted_ = false;
}

}  // namespace platform
