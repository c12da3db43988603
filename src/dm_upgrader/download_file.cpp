/*
 * Streams data into an exclusively created temporary file and swaps it into place at the end. The
 * constructor opens the file, Write appends to it, and Finish syncs, closes and replaces the
 * target in that order. Until Finish has set finished_, the destructor deletes the temporary file.
 */
#include "dm_upgrader/download_file.h"

#include "dm_upgrader/software_lib_error.h"
#include "platform/file_ops.h"
#include "platform/process_id.h"

TDownloadFile::TDownloadFile(std::string target) : target_(std::move(target)) {
  // A new file of this process's own name: an existing file or link at that
  // name (planted by someone else) makes the open fail, never followed.
  const std::string base = target_ + ".download-" + std::to_string(platform::currentProcessId());
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary_ = attempt == 0 ? base : base + "-" + std::to_string(attempt);
    if (file_.open(temporary_, platform::ExclusiveFile::Mode::CreateNew)) return;
    // Only a taken name leads to another try: base, then base-1, up to base-99. After a different
    // failure a new name would not help, so the loop stops.
    if (platform::fileExists(temporary_) || platform::directoryExists(temporary_)) continue;
    break;
  }
  throw ESoftwareLibError("Unable to create file \"" + temporary_ + "\": " + file_.lastErrorText());
}

TDownloadFile::~TDownloadFile() {
  if (finished_) return;
  file_.close();
  platform::deleteFile(temporary_);
}

void TDownloadFile::Write(const char* data, size_t size) {
  if (size > 0 && !file_.write(data, size))
    throw ESoftwareLibError("Unable to write file \"" + temporary_ + "\": " + file_.lastErrorText());
}

void TDownloadFile::Finish() {
  // The sync comes before the rename, so the target's name is not given to data still waiting to
  // reach the disk.
  if (!file_.sync())
    throw ESoftwareLibError("Unable to write file \"" + temporary_ + "\": " + file_.lastErrorText());
  file_.close();
  std::string error;
  if (!platform::replaceFile(temporary_, target_, &error))
    throw ESoftwareLibError("Unable to replace file \"" + target_ + "\": " + error);
  finished_ = true;
}

std::string StoredFileName(const std::string& fileName) {
  // "C:\data\a.bin" gives "a.bin"; a name ending in a separator leaves an empty string, which is
  // refused below.
  const size_t separator = fileName.find_last_of("/\\:");
  const std::string name = separator == std::string::npos ? fileName : fileName.substr(separator + 1);
  if (name.empty() || name == "." || name == "..")
    throw ESoftwareLibError("The library names no usable file (\"" + fileName + "\")");
  return name;
}
