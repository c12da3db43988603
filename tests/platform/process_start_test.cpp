// Every way of starting a program refuses a path that is not absolute, even
// when it names a program in the current directory, and says which path.

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/paths.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The current directory for the lifetime of the object.
class ScopedCurrentDirectory {
 public:
  explicit ScopedCurrentDirectory(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCurrentDirectory() {
    std::error_code ec;
    fs::current_path(old_, ec);
  }
  ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
  ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;

 private:
  fs::path old_;
};

struct StartOutcome {
  bool started = false;
  std::string error;
};

// The three ways of starting, side by side.
const struct {
  const char* name;
  StartOutcome (*start)(const platform::ProcessRequest&);
} kStarts[] = {
    {"runCaptured",
     [](const platform::ProcessRequest& r) {
       const platform::CapturedRun run = platform::runCaptured(r, std::chrono::seconds(20));
       return StartOutcome{run.started, run.startError};
     }},
    {"startDetached",
     [](const platform::ProcessRequest& r) {
       StartOutcome outcome;
       outcome.started = platform::startDetached(r, &outcome.error);
       return outcome;
     }},
    {"StartedProcess::start",
     [](const platform::ProcessRequest& r) {
       StartOutcome outcome;
       platform::StartedProcess process;
       outcome.started = process.start(r, &outcome.error);
       if (outcome.started) process.kill(std::chrono::seconds(5));
       return outcome;
     }},
};

TEST(ProcessStart, OnlyAbsolutePathsAreStarted) {
  testsupport::TempDir dir;
  const std::string name = platform::executableFileName("probe");
  fs::copy_file(SI_PROBE, dir.path() / name);
  const std::string existing = dir.file("go");  // the probe prints its path and ends at once
  testsupport::writeFile(existing, "");
  fs::create_directory(dir.path() / "sub");
  const ScopedCurrentDirectory inDir(dir.path());

  std::vector<std::string> relative = {name, "." + std::string(1, platform::pathDelimiter()) + name,
                                       "sub/../" + name, ""};
  if (platform::pathDelimiter() == '\\') {
    // Relative to the current drive, and to that drive's current directory.
    const std::string root = fs::current_path().root_name().string();  // "C:"
    relative.push_back(dir.str().substr(root.size()) + "\\" + name);
    relative.push_back(root + name);
  }
  for (const auto& start : kStarts) {
    SCOPED_TRACE(start.name);
    for (const std::string& program : relative) {
      platform::ProcessRequest request;
      request.program = program;
      request.arguments = {"--exe-path", existing};
      const StartOutcome outcome = start.start(request);
      EXPECT_FALSE(outcome.started) << program;
      EXPECT_EQ(outcome.error,
                "\"" + program + "\" is not an absolute path; only absolute paths are started");
    }
    // The same program by its absolute path starts.
    platform::ProcessRequest request;
    request.program = dir.file(name);
    request.arguments = {"--exe-path", existing};
    const StartOutcome outcome = start.start(request);
    EXPECT_TRUE(outcome.started) << outcome.error;
  }
}

}  // namespace
