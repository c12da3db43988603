/*
 * Reads and creates files that only their owner may access. Both functions act on the open
 * descriptor, so the checks and the mode change apply to the very file being read or written, even
 * if its path is renamed meanwhile. The reader checks kind, owner, mode and size before taking in
 * content; the writer creates a new file and unlinks it when a later step fails.
 */
#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fail_with.h"
#include "platform/file_ops.h"
#include "platform/posix/owner_rules.h"
#include "platform/posix/unique_fd.h"

namespace platform {

bool readPrivateFile(const std::string& path, std::string& content, bool& missing, std::string* reason,
                     size_t maxBytes) {
  content.clear();
  missing = false;
  // O_NONBLOCK: a FIFO planted at the path must not block the open.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    const int error = errno;
    if (error == ENOENT) {
      // The reason stays untouched here, so the caller tells an absent file from a refused one by
      // this flag.
      missing = true;
      return false;
    }
    if (error == ELOOP) return failWith(reason, path + " " + posix::kSymbolicLink + "; refusing to use it");
    return failWith(reason, "cannot open " + path + ": " + systemErrorText(error));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return failWith(reason, "cannot inspect " + path + ": " + systemErrorText(errno));
  if (const std::string why = posix::untrustedBecause(st, posix::Trust::SecretFile); !why.empty())
    return failWith(reason, path + " " + why + "; refusing to use it");
  if (static_cast<size_t>(st.st_size) > maxBytes)
    return failWith(reason,
                    path + " is larger than " + std::to_string(maxBytes) + " bytes; refusing to use it");
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failWith(reason, "cannot read " + path + ": " + systemErrorText(errno));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
    // The file can grow after fstat, so the limit is checked again on the bytes really read.
    if (content.size() > maxBytes)
      return failWith(reason,
                      path + " is larger than " + std::to_string(maxBytes) + " bytes; refusing to use it");
  }
  return true;
}

bool writeNewPrivateFile(const std::string& path, const std::string& bytes, std::string* reason) {
  // O_EXCL fails on an existing path, and the return below leaves that file in place.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return failWith(reason, systemErrorText(errno));
  // The creation mask may only take bits away; no one else may read.
  bool ok = ::fchmod(fd.get(), 0600) == 0;
  // A write may be partial: if 4 of 10 bytes go out, the next call sends 6 from offset 4.
  for (size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  if (ok) ok = ::fsync(fd.get()) == 0;
  if (ok) return true;
  // Taken before close and unlink, which can change errno.
  const std::string why = systemErrorText(errno);
  fd.reset();
  ::unlink(path.c_str());
  return failWith(reason, why);
}

}  // namespace platform
