#pragma once

#include <string>

#include "platform/exclusive_file.h"

// A file written beside its target under a temporary name of its own and
// put in place over the target only when complete, so a failed or
// interrupted download never leaves a partial file at the target. Errors
// raise ESoftwareLibError naming the file and the system's reason.
class TDownloadFile {
 public:
  explicit TDownloadFile(std::string target);
  ~TDownloadFile();  // removes the temporary file unless Finish() succeeded
  TDownloadFile(const TDownloadFile&) = delete;
  TDownloadFile& operator=(const TDownloadFile&) = delete;

  void Write(const char* data, size_t size);
  // Flushes the file to disk and renames it over the target.
  void Finish();

  const std::string& TemporaryPath() const { return temporary_; }

 private:
  std::string target_;
  std::string temporary_;
  platform::ExclusiveFile file_;
  bool finished_ = false;
};

// The last path component of a stored file name ('/', '\\' and a drive
// colon all separate); throws ESoftwareLibError when that is empty, "." or
// "..", which name no file.
std::string StoredFileName(const std::string& fileName);
