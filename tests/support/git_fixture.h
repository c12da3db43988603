#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "support/temp_dir.h"

namespace testsupport {

// Runs a command through /bin/sh in folder; throws when it fails.
inline std::string sh(const std::string& folder, const std::string& command) {
  const std::string full = "cd '" + folder + "' && { " + command + " ; } 2>&1";
  FILE* pipe = ::popen(full.c_str(), "r");
  if (!pipe) throw std::runtime_error("popen failed");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = ::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  const int status = ::pclose(pipe);
  if (status != 0) throw std::runtime_error(command + " failed: " + out);
  return out;
}

// A bare repository as the remote and a working copy that tracks it, with one
// pushed commit, each with its own identity and branch main. While it lives,
// HOME is an empty folder, so neither the user's git configuration nor his
// login profile takes part.
class GitRemoteFixture {
 public:
  GitRemoteFixture()
      : home_("HOME", dir_.str().c_str()),
        xdgConfig_("XDG_CONFIG_HOME", nullptr),
        noSystemConfig_("GIT_CONFIG_NOSYSTEM", "1"),
        remote_(dir_.file("remote.git")),
        work_(dir_.file("work")) {
    sh(dir_.str(), "git init -q --bare -b main remote.git && git init -q -b main work");
    configure(work_);
    writeFile(work_ + "/readme.txt", "first\n");
    sh(work_, "git add . && git commit -q -m initial && git remote add origin '" + remote_ +
                  "' && git push -q -u origin main");
  }

  const std::string& remote() const { return remote_; }
  const std::string& work() const { return work_; }
  std::string path(const std::string& name) const { return dir_.file(name); }

  // Subject of the newest commit of a repository (working copy or bare).
  static std::string lastSubject(const std::string& repo) { return sh(repo, "git log -1 --format=%s"); }

  static void configure(const std::string& repo) {
    sh(repo, "git config user.name 'Backup Test' && git config user.email backup@example.invalid");
  }

  // Another working copy that pushes a commit, so that the next push of
  // work() is rejected.
  void pushForeignCommit() {
    const std::string other = dir_.file("other");
    sh(dir_.str(), "git clone -q remote.git other");
    configure(other);
    writeFile(other + "/foreign.txt", "x\n");
    sh(other, "git add . && git commit -q -m foreign && git push -q");
  }

  static void writeScript(const std::string& path, const std::string& body) {
    writeFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
  }

 private:
  TempDir dir_;
  ScopedEnv home_;
  ScopedEnv xdgConfig_;
  ScopedEnv noSystemConfig_;
  std::string remote_;
  std::string work_;
};

}  // namespace testsupport
