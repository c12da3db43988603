#include "self_upgrade/upgrade_check.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <random>

#include "dm_localdb/dm_localdb.h"
#include "dm_localdb/table_file.h"
#include "dm_upgrader/software_lib_error.h"
#include "platform/exclusive_file.h"
#include "platform/file_ops.h"
#include "platform/paths.h"
#include "platform/temp_dir.h"
#include "self_upgrade/rolled_back_versions.h"
#include "self_upgrade/signature.h"
#include "self_upgrade/software_library.h"
#include "self_upgrade/trusted_keys.h"
#include "self_upgrade/version_description.h"

namespace {

// Error numbers of the MySQL client: no server, unknown host, lost link.
bool isUnreachable(unsigned code) {
  return code == 2002 || code == 2003 || code == 2005 || code == 2006 || code == 2013;
}
// Access denied for the user, or to the database.
bool isLoginRefused(unsigned code) {
  return code == 1044 || code == 1045;
}

std::string joined(const std::vector<std::string>& keys) {
  std::string text;
  for (const std::string& key : keys) text += (text.empty() ? "" : ",") + key;
  return text;
}

}  // namespace

TUpgradeCheckEnv DaemonUpgradeCheckEnv(ISoftwareLibrary& library, SoftwareLibSettings settings,
                                       std::string dataDir, std::string executablePath,
                                       std::function<void(TLogLevel, const std::string&)> log) {
  TUpgradeCheckEnv env;
  env.library = &library;
  env.settings = std::move(settings);
  env.dataDir = std::move(dataDir);
  env.executablePath = std::move(executablePath);
  env.log = std::move(log);
  env.tempDir = [](std::string* error) { return platform::userTempDir(error); };
  env.nowUnixSeconds = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  env.draw = [](int64_t upper) {
    std::random_device seed;
    std::mt19937_64 generator(seed());
    return std::uniform_int_distribution<int64_t>(0, upper)(generator);
  };
  env.startDetached = [](const platform::ProcessRequest& request, std::string* error) {
    return platform::startDetached(request, error);
  };
  return env;
}

TUpgradeCheck::TUpgradeCheck(TUpgradeCheckEnv env) : env_(std::move(env)) {}

bool TUpgradeCheck::CheckForUpgrade() {
  try {
    return check();
  } catch (const std::exception& e) {
    // Not expected (the store behind the log, the data folder): the check
    // stays quiet towards the user and tries again at the next tick.
    fail(Failure::Library, std::string("升级检查失败：") + e.what());
  } catch (...) {
    fail(Failure::Library, "升级检查失败");
  }
  return false;
}

void TUpgradeCheck::fail(Failure kind, const std::string& text) {
  if (kind == lastFailure_) return;
  lastFailure_ = kind;
  try {
    env_.log(llError, text);
  } catch (...) {
    // A log that cannot be written has nowhere to report to.
  }
}

std::string TUpgradeCheck::download(const std::string& dir, const std::string& title,
                                    const std::string& platform) {
  try {
    return env_.library->DownloadSoftware(dir, title, platform);
  } catch (const std::exception& e) {
    fail(Failure::Download, "下载" + title + "失败：" + e.what());
    throw;
  }
}

bool TUpgradeCheck::verified(const std::string& file, const std::string& dir, const std::string& title,
                             const std::string& platform) {
  const std::string sigTitle = title + std::string(SignatureSuffix);
  const std::string sigPath = download(dir, sigTitle, platform);
  if (sigPath.empty()) {
    fail(Failure::Signature, "软件库中没有" + file + "的签名" + sigTitle + "，不进行升级");
    return false;
  }
  try {
    VerifyFile(file, ReadSignatureFile(sigPath), TrustedKeys(joined(env_.settings.publicKeys)).keys);
  } catch (const ESignatureError& e) {
    fail(Failure::Signature, "签名校验失败，不进行升级：" + file + "（" + e.what() + "）");
    return false;
  }
  return true;
}

int64_t TUpgradeCheck::RolloutDueTime(const std::string& version) {
  const std::string fileName = platform::joinPath(env_.dataDir, "upgrade_rollout.txt");
  // "version\ndue\n": the version the delay was drawn for and its due time.
  if (platform::fileExists(fileName)) {
    platform::ExclusiveFile file;
    if (file.open(fileName, platform::ExclusiveFile::Mode::ReadExisting)) {
      std::string text(256, '\0');
      const int64_t n = file.read(text.data(), text.size());
      text.resize(n > 0 ? static_cast<size_t>(n) : 0);
      const size_t end = text.find('\n');
      if (end != std::string::npos && text.substr(0, end) == version) {
        try {
          return std::stoll(text.substr(end + 1));
        } catch (const std::exception&) {
          // Damaged: drawn anew below.
        }
      }
    }
  }
  const int64_t due = env_.nowUnixSeconds() + env_.draw(int64_t{env_.settings.rolloutSpreadMinutes} * 60);
  WriteFileAtomically(fileName, version + "\n" + std::to_string(due) + "\n");
  return due;
}

bool TUpgradeCheck::check() {
  if (env_.library == nullptr || !env_.library->IsLibraryLoaded()) return false;
  if (!env_.settings.problem.empty()) {
    fail(Failure::Settings, env_.settings.problem);
    return false;
  }
  const TTrustedKeys keys = TrustedKeys(joined(env_.settings.publicKeys));
  if (!keysWarned_ && (keys.keys.empty() || !keys.rejected.empty())) {
    keysWarned_ = true;
    for (const std::string& bad : keys.rejected) env_.log(llWarn, "升级公钥无效，已忽略：" + bad);
    if (keys.keys.empty()) env_.log(llWarn, "没有配置可信的升级公钥，不进行自动升级");
  }
  if (keys.keys.empty()) return false;

  std::string newest;
  try {
    newest = env_.library->GetNewestVersion(ReleaseTitle(), std::string(TargetPlatform));
  } catch (const ESoftwareLibError& e) {
    if (isUnreachable(e.code())) {
      fail(Failure::Unreachable, std::string("无法连接软件库服务器：") + e.what());
    } else if (isLoginRefused(e.code())) {
      fail(Failure::LoginRefused, std::string("软件库服务器拒绝登录：") + e.what());
    } else {
      fail(Failure::Library, std::string("查询软件库失败：") + e.what());
    }
    return false;
  }
  const auto nothingToDo = [this] {
    lastFailure_ = Failure::None;
    return false;
  };
  if (!IsNewerVersion(newest, BuildVersion)) return nothingToDo();
  if (TRolledBackVersions(env_.dataDir).Contains(newest)) return nothingToDo();
  if (env_.settings.rolloutSpreadMinutes > 0 && env_.nowUnixSeconds() < RolloutDueTime(newest))
    return nothingToDo();

  // Logged once per attempt: a failing attempt is not announced again every
  // tick until something changes.
  if (lastFailure_ == Failure::None)
    env_.log(llInfo,
             "当前版本：" + std::string(BuildVersion) + "; 服务器上发现新版本：" + newest + "。开始下载。");

  std::string error;
  const std::string dir = env_.tempDir(&error);
  if (dir.empty()) {
    fail(Failure::TempDir, "没有可用的临时目录：" + error);
    return false;
  }
  try {
    // A tool left by an earlier upgrade is used when its signature holds;
    // otherwise (planted, damaged, or signed with a key no longer trusted)
    // the library's is fetched and checked instead.
    std::string tool = dir + std::string(ToolFileName);
    bool toolOk = false;
    if (platform::fileExists(tool) && platform::fileExists(tool + std::string(SignatureSuffix))) {
      try {
        VerifyFile(tool, ReadSignatureFile(tool + std::string(SignatureSuffix)), keys.keys);
        toolOk = true;
      } catch (const ESignatureError&) {
      }
    }
    if (!toolOk) {
      tool = download(dir, std::string(SwapLauncherTitle), std::string(ToolPlatform));
      if (tool.empty()) {
        fail(Failure::Download, "下载升级辅助工具swap_launcher失败");
        return false;
      }
      if (!verified(tool, dir, std::string(SwapLauncherTitle), std::string(ToolPlatform))) return false;
    }
    const std::string build = download(dir, ReleaseTitle(), std::string(TargetPlatform));
    if (build.empty()) {
      fail(Failure::Download, "下载新版本失败");
      return false;
    }
    if (!verified(build, dir, ReleaseTitle(), std::string(TargetPlatform))) return false;

    // Downloads are written without the execute bit; a verified tool gets it.
    std::error_code ec;
    std::filesystem::permissions(platform::utf8Path(tool), std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add, ec);
    env_.log(llInfo, "下载完毕，开始升级");
    platform::ProcessRequest start;
    start.program = tool;
    start.arguments = {build, env_.executablePath};
    start.environment = {{UpgradeVersionVariable, newest}};
    if (!env_.startDetached(start, &error)) {
      fail(Failure::Start, "启动升级辅助工具失败：" + error);
      return false;
    }
  } catch (const std::exception&) {
    return false;  // reported by download()
  }
  lastFailure_ = Failure::None;
  return true;
}
