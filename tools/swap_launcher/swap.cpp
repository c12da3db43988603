#include "swap.h"

#include <filesystem>
#include <system_error>
#include <thread>

#include "main/si_messages.h"
#include "platform/exclusive_file.h"
#include "platform/file_ops.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollInterval = std::chrono::milliseconds(100);

// True once no process holds the daemon's single-instance lock.
bool waitForDaemonExit(const std::string& lockFile, std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  for (;;) {
    // Gone, or left behind by a daemon that ended without removing it.
    platform::ExclusiveFile lock;
    if (!platform::fileExists(lockFile) || lock.open(lockFile, platform::ExclusiveFile::Mode::ReadExisting))
      return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

}  // namespace

std::string SwapAndRestart(const SwapRequest& request) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(platform::utf8Path(request.newBuild), ec))
    return "the new build \"" + request.newBuild + "\" is not a file";
  if (!std::filesystem::is_regular_file(platform::utf8Path(request.target), ec))
    return "the program \"" + request.target + "\" is not a file";

  std::string error;
  const std::string dir = request.lockDir.empty() ? platform::userTempDir(&error) : request.lockDir;
  if (dir.empty()) return "no temporary directory: " + error;
  const std::string lockFile =
      platform::joinPath(dir, single_instance::singleInstanceId(platform::fileNameOf(request.target)));
  if (!waitForDaemonExit(lockFile, request.waitForExit)) return "the running program did not end";

  // The copy lies beside the target, so the final rename stays on one file
  // system and is atomic.
  const std::string staged = request.target + ".swap";
  std::filesystem::copy_file(platform::utf8Path(request.newBuild), platform::utf8Path(staged),
                             std::filesystem::copy_options::overwrite_existing, ec);
  if (!ec)
    std::filesystem::permissions(platform::utf8Path(staged),
                                 std::filesystem::status(platform::utf8Path(request.target)).permissions(),
                                 ec);
  if (ec) {
    platform::deleteFile(staged);
    return "cannot stage the new build: " + ec.message();
  }
  // Windows keeps a program's file locked for a moment after it ended.
  const auto deadline = Clock::now() + request.waitForReplace;
  while (!platform::replaceFile(staged, request.target, &error)) {
    if (Clock::now() >= deadline) {
      platform::deleteFile(staged);
      return "cannot replace the program: " + error;
    }
    std::this_thread::sleep_for(kPollInterval);
  }

  platform::ProcessRequest start;
  start.program = request.target;
  if (!platform::startDetached(start, &error))
    return "the new build was put in place but cannot start: " + error;
  return {};
}
