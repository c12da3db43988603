/*
 * Runs one upgrade check per call and, when its conditions hold, starts the tool that swaps the
 * program. CheckForUpgrade wraps check(), which tests local conditions, asks the library for the
 * newest row, decides whether that version is wanted now, fetches tool and build into a private
 * directory and starts the tool with the paths of the new build and the running program. Between
 * calls the object remembers the last kind of failure, which mutes repeated log lines, and the
 * last refused row, which holds off repeated downloads. The rollout time is stored in the data
 * folder, so it outlasts the process.
 */
#include "self_upgrade/upgrade_check.h"

#include <algorithm>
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
#include "self_upgrade/pending_upgrade.h"
#include "self_upgrade/rolled_back_versions.h"
#include "self_upgrade/signature.h"
#include "self_upgrade/signed_download.h"
#include "self_upgrade/software_library.h"
#include "self_upgrade/trusted_keys.h"
#include "self_upgrade/version_description.h"

namespace {

// text with every control character shown as '?' and cut to 40 bytes, so
// that a value from outside fits on one line of the log.
std::string PrintableText(const std::string& text) {
  // The cut moves back over UTF-8 continuation bytes so that no character is split. If a
  // three-byte character occupies bytes 39 to 41, the cut goes from 40 to 39 and the whole
  // character is dropped.
  size_t cut = std::min<size_t>(text.size(), 40);
  while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::string shown = text.substr(0, cut);
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return "\"" + shown + (cut < text.size() ? "…\"" : "\"");
}

// Rebuilds the comma-separated form that TrustedKeys splits again.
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
  WipeSecret(env.settings.password);  // the check never connects itself
  env.dataDir = std::move(dataDir);
  env.executablePath = std::move(executablePath);
  env.log = std::move(log);
  env.tempDir = [](std::string* error) { return platform::userTempDir(error); };
  env.nowUnixSeconds = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // Both ends are included: draw(3600) can return 0 as well as 3600.
  env.draw = [](int64_t upper) {
    std::random_device seed;
    std::mt19937_64 generator(seed());
    return std::uniform_int_distribution<int64_t>(0, upper)(generator);
  };
  env.startDetached = [](const platform::ProcessRequest& request, std::string* error) {
    return platform::startDetached(request, error);
  };
  env.freeSpace = FreeSpaceOf;
  return env;
}

TUpgradeCheck::TUpgradeCheck(TUpgradeCheckEnv env) : env_(std::move(env)) {}

// True means the swap tool has been started; every other outcome, exceptions included, is false.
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

// Logs only when the kind of failure changes, so a second failure of the same kind stays silent
// even if its text differs. The kind is recorded before logging, so a log that throws is not tried
// again for it. Setting lastFailure_ back to None makes the next failure audible again.
void TUpgradeCheck::fail(Failure kind, const std::string& text) {
  if (kind == lastFailure_) return;
  lastFailure_ = kind;
  try {
    env_.log(llError, text);
  } catch (...) {
    // A log that cannot be written has nowhere to report to.
  }
}

std::string DownloadedBuildName() {
  // The tool's name tells whether this platform's programs need a suffix.
  const std::string_view tool = ToolFileName;
  // A tool name ending in ".exe" gives "new_build.exe"; one without a dot gives "new_build".
  const size_t dot = tool.rfind('.');
  return "new_build" + std::string(dot == std::string_view::npos ? std::string_view() : tool.substr(dot));
}

void TUpgradeCheck::refuse(const TSoftwareRow& row) {
  refusedRow_ = row;
  refusedAt_ = env_.nowUnixSeconds();
}

// The hold applies to this row only: a different newest row is tried at once, and the same row
// again when RefusedRowHoldSeconds have passed.
bool TUpgradeCheck::isRefused(const TSoftwareRow& row) const {
  return refusedRow_ && *refusedRow_ == row && env_.nowUnixSeconds() - refusedAt_ < RefusedRowHoldSeconds;
}

void TUpgradeCheck::obtainTool(const std::string& tempDir, const std::string& toolPath,
                               const std::vector<std::string>& keys) {
  const std::string title(SwapLauncherTitle);
  const std::string platformTag(ToolPlatform);
  const std::string left = tempDir + std::string(ToolFileName);
  if (platform::isOwnRegularFile(left) && platform::isOwnRegularFile(left + std::string(SignatureSuffix))) {
    try {
      const TBuildManifest manifest =
          VerifyManifest(ReadSignatureFile(left + std::string(SignatureSuffix)), keys);
      // A valid signature is not enough, since the same keys also sign the builds: title and
      // platform must show that this is the tool for this platform.
      if (manifest.title == title && manifest.platform == platformTag) {
        // If the bytes do not match, the copy at toolPath is removed before the exception arrives
        // here, which leaves the name free for FetchSignedFile to create.
        CopyDescribedFile(left, manifest, toolPath);
        return;
      }
    } catch (const ESignatureError&) {
      // Planted, damaged, or signed with a key no longer trusted: the
      // library's tool is fetched instead.
    }
  }
  const auto row = env_.library->NewestRow(title, platformTag);
  // fetch() compares against this exact text to avoid prefixing it with itself, so the two must
  // change together.
  if (!row) throw ESoftwareLibError("下载升级辅助工具swap_launcher失败");
  FetchSignedFile(*env_.library, *row, title, platformTag, keys, toolPath);
}

std::optional<TFetchedUpgrade> TUpgradeCheck::fetch(const TSoftwareRow& row, const std::string& tempDir,
                                                    const std::vector<std::string>& keys) {
  std::string error;
  TFetchedUpgrade fetched;
  fetched.dir = platform::createPrivateDirectory(tempDir, "maintd-upgrade-", &error);
  if (fetched.dir.empty()) {
    fail(Failure::TempDir, "无法在临时目录" + tempDir + "中建立下载目录：" + error);
    return std::nullopt;
  }
  fetched.tool = platform::joinPath(fetched.dir, std::string(ToolFileName));
  fetched.build = platform::joinPath(fetched.dir, DownloadedBuildName());
  // Removed with everything in it on every way out but success.
  struct RemoveUnlessKept {
    // Refers to fetched.dir, so the guard has to be declared after fetched and destroyed before
    // it.
    const std::string& dir;
    bool keep = false;
    ~RemoveUnlessKept() {
      if (keep) return;
      std::error_code ec;
      std::filesystem::remove_all(platform::utf8Path(dir), ec);
    }
  } guard{fetched.dir};

  const std::string toolTitle(SwapLauncherTitle);
  try {
    obtainTool(tempDir, fetched.tool, keys);
  } catch (const ESignatureError& e) {
    // Caught ahead of the general handler so that a refused signature is reported as such and not
    // as a failed download.
    fail(Failure::Signature, "签名校验失败，不进行升级：" + toolTitle + "（" + e.what() + "）");
    return std::nullopt;
  } catch (const std::exception& e) {
    const std::string text = e.what();
    fail(Failure::Download,
         text == "下载升级辅助工具swap_launcher失败" ? text : "下载升级辅助工具swap_launcher失败：" + text);
    return std::nullopt;
  }
  try {
    fetched.buildManifest =
        FetchSignedFile(*env_.library, row, ReleaseTitle(), std::string(TargetPlatform), keys, fetched.build);
  } catch (const ESignatureError& e) {
    fail(Failure::Signature,
         "签名校验失败，不进行升级：" + ReleaseTitle() + " " + row.version + "（" + e.what() + "）");
    return std::nullopt;
  } catch (const std::exception& e) {
    fail(Failure::Download, std::string("下载新版本失败：") + e.what());
    return std::nullopt;
  }
  // Set before the return, once both files are verified; from then on the caller has to remove the
  // directory.
  guard.keep = true;
  return fetched;
}

// The delay is drawn once per version and stored, since a new draw at each tick would keep moving
// the due time. With a spread of 60 minutes, a draw of 900 at time 1000000 stores 1000900, and
// later calls for that version read it back. Another version in the file leads to a new draw that
// replaces it.
int64_t TUpgradeCheck::RolloutDueTime(const std::string& version) {
  const std::string fileName = platform::joinPath(env_.dataDir, "upgrade_rollout.txt");
  // "version\ndue\n": the version the delay was drawn for and its due time.
  if (platform::fileExists(fileName)) {
    platform::ExclusiveFile file;
    if (file.open(fileName, platform::ExclusiveFile::Mode::ReadExisting)) {
      std::string text(256, '\0');
      const int64_t n = file.read(text.data(), text.size());
      // A failed read leaves an empty text, which has no line end and so falls through to a new
      // draw.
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
  // The minutes are widened to 64 bits before the multiplication, so the product is not computed
  // in a narrower int.
  const int64_t due = env_.nowUnixSeconds() + env_.draw(int64_t{env_.settings.rolloutSpreadMinutes} * 60);
  WriteFileAtomically(fileName, version + "\n" + std::to_string(due) + "\n");
  return due;
}

// nullopt means the query failed and was reported; an empty string means there is no usable
// answer, because no library is loaded, no row exists or its version has another form.
std::optional<std::string> TUpgradeCheck::NewestPublishedVersion() {
  if (env_.library == nullptr || !env_.library->IsLibraryLoaded()) return "";
  std::optional<TSoftwareRow> row;
  try {
    if (!askNewestRow(row)) return std::nullopt;
  } catch (const std::exception& e) {
    fail(Failure::Library, std::string("查询软件库失败：") + e.what());
    return std::nullopt;
  }
  // A version of another form is not compared: the row counts as absent.
  return row && IsVersionStamp(row->version) ? row->version : "";
}

// False means the failure has already been reported. A missing row is still a success and leaves
// row empty. Exceptions other than ESoftwareLibError go on to the caller.
bool TUpgradeCheck::askNewestRow(std::optional<TSoftwareRow>& row) {
  try {
    row = env_.library->NewestRow(ReleaseTitle(), std::string(TargetPlatform));
  } catch (const ESoftwareLibError& e) {
    // Each cause has its own kind, so a change from unreachable to login refused is logged
    // although both stop the check.
    if (IsServerUnreachable(e.code())) {
      fail(Failure::Unreachable, std::string("无法连接软件库服务器：") + e.what());
    } else if (IsLoginRefused(e.code())) {
      fail(Failure::LoginRefused, std::string("软件库服务器拒绝登录：") + e.what());
    } else {
      fail(Failure::Library, std::string("查询软件库失败：") + e.what());
    }
    return false;
  }
  return true;
}

bool TUpgradeCheck::check() {
  if (env_.library == nullptr || !env_.library->IsLibraryLoaded()) return false;
  if (UpgradeUnsettled(env_.dataDir, env_.executablePath)) return false;
  if (!env_.settings.problem.empty()) {
    fail(Failure::Settings, env_.settings.problem);
    return false;
  }
  const TTrustedKeys keys = TrustedKeys(joined(env_.settings.publicKeys));
  // Warned about once per object, as the settings held in env_ would give the same result at every
  // tick.
  if (!keysWarned_ && (keys.keys.empty() || !keys.rejected.empty())) {
    keysWarned_ = true;
    for (const std::string& bad : keys.rejected) env_.log(llWarn, "升级公钥无效，已忽略：" + bad);
    if (keys.keys.empty()) env_.log(llWarn, "没有配置可信的升级公钥，不进行自动升级");
  }
  if (keys.keys.empty()) return false;

  std::optional<TSoftwareRow> row;
  if (!askNewestRow(row)) return false;
  // Clears the remembered failure, because the check got as far as a regular answer; a later
  // failure is then logged even if it is of the same kind as before.
  const auto nothingToDo = [this] {
    lastFailure_ = Failure::None;
    return false;
  };
  if (!row) return nothingToDo();
  // Leaves lastFailure_ as it is, so that a retry after the hold that fails in the same way does
  // not log again.
  if (isRefused(*row)) return false;
  // A version of another form would be compared (and recorded) wrongly: the
  // row counts as absent.
  if (!IsVersionStamp(row->version)) {
    refuse(*row);
    fail(Failure::Version, "软件库中" + ReleaseTitle() + "的版本号不是yyyy-mm-dd hh:nn:ss格式，已忽略：" +
                               PrintableText(row->version));
    return false;
  }
  const std::string newest = row->version;
  if (!IsNewerVersion(newest, BuildVersion)) return nothingToDo();
  if (TRolledBackVersions(env_.dataDir).Contains(newest)) return nothingToDo();
  // A spread of 0 skips the delay altogether, and no rollout file is read or written.
  if (env_.settings.rolloutSpreadMinutes > 0 && env_.nowUnixSeconds() < RolloutDueTime(newest))
    return nothingToDo();
  if (const std::string why = ProbeProgramFolder(env_.executablePath); !why.empty()) {
    if (!folderWarned_)
      env_.log(llWarn, "程序所在的文件夹" + FolderOf(env_.executablePath) + "不可写，不进行自动升级：" + why);
    folderWarned_ = true;
    return nothingToDo();
  }
  if (env_.backupIdle && !env_.backupIdle()) return false;  // again at a later tick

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
  const auto fetched = fetch(*row, dir, keys.keys);
  if (!fetched) {
    // fetch() has already logged the reason and removed its directory; the refusal keeps the next
    // ticks from downloading the same row again.
    refuse(*row);
    return false;
  }
  std::error_code ec;
  // No room to swap: not fetched again for a while rather than every tick
  // onto a full disk.
  const TFreeSpaceQuery freeSpace = env_.freeSpace ? env_.freeSpace : TFreeSpaceQuery(FreeSpaceOf);
  const std::string room =
      CheckRoomForSwap(FolderOf(env_.executablePath), dir, fetched->buildManifest.size, freeSpace);
  // The backup state is asked a second time because a plan may have started while the download
  // ran. That case discards the files without refusing the row, whereas lack of room refuses it.
  if (!room.empty() || (env_.backupIdle && !env_.backupIdle())) {
    std::filesystem::remove_all(platform::utf8Path(fetched->dir), ec);
    if (room.empty()) return false;  // a plan began during the download: again at a later tick
    fail(Failure::Space, "磁盘空间不足，不进行升级：" + room);
    refuse(*row);
    return false;
  }
  // Downloads are written without the execute bit; a verified tool gets it.
  std::filesystem::permissions(platform::utf8Path(fetched->tool), std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add, ec);
  env_.log(llInfo, "下载完毕，开始升级");
  platform::ProcessRequest start;
  start.program = fetched->tool;
  start.arguments = {fetched->build, env_.executablePath};
  start.environment = {{UpgradeVersionVariable, newest}};
  if (!env_.startDetached(start, &error)) {
    fail(Failure::Start, "启动升级辅助工具失败：" + error);
    refuse(*row);
    // Removed only when the start failed: a started tool runs from this directory and still needs
    // the build in it.
    std::filesystem::remove_all(platform::utf8Path(fetched->dir), ec);
    return false;
  }
  lastFailure_ = Failure::None;
  return true;
}
