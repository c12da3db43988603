// maintctl lib: the software library, with the settings file the daemon
// uses (software_lib.cnf in the configuration directory).
#include "lib_commands.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

#include "app_cfg/app_cfg.h"
#include "app_def/app_def.h"
#include "cli_args.h"
#include "command_groups.h"
#include "dm_upgrader/dm_upgrader.h"
#include "platform/console.h"
#include "platform/file_ops.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "self_upgrade/publish_build.h"
#include "self_upgrade/software_library.h"

namespace maintctl {

const std::vector<LibSubcommand>& LibSubcommands() {
  static const std::vector<LibSubcommand> subcommands = {
      {"newest", RunLibNewest}, {"publish", RunLibPublish}, {"fetch", RunLibFetch},
      {"keygen", RunLibKeygen}, {"sign", RunLibSign},
  };
  return subcommands;
}

// Memory is made private before the lookup, so it holds for every subcommand. Each handler gets
// the arguments with its own name in front, which is why their positional counts are one higher
// than the usage suggests.
int RunLibCommand(const std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("missing subcommand");
  // A password or a secret signing key is read here.
  platform::makeProcessMemoryPrivate();
  for (const LibSubcommand& sub : LibSubcommands())
    if (args[0] == sub.name) return sub.run(args);
  throw UsageError("unknown subcommand \"" + args[0] + "\"");
}

namespace {

// The settings file: in the configuration directory, which holds the data
// folder; with --data-dir DIR, beside DIR.
std::string SettingsPath(const CliArgs& args) {
  if (!args.Has("data-dir")) return SoftwareLibSettingsPath();
  // Trailing separators go first, because the parent of "/srv/data/" would be "/srv/data" itself.
  // With them gone the settings are looked for in "/srv". A lone "/" is kept, so the text never
  // becomes empty.
  std::string dir = DataDirArgument(args);
  while (dir.size() > 1 && platform::isPathDelimiter(dir.back())) dir.pop_back();
  // A bare name such as "data" has an empty parent; "." then stands for the current directory.
  const std::filesystem::path parent = platform::utf8Path(dir).parent_path();
  const std::u8string text = (parent.empty() ? std::filesystem::path(".") : parent).u8string();
  return platform::joinPath(std::string(text.begin(), text.end()), SoftwareLibSettingsFileName);
}

}  // namespace

// Checks from the settings outward: an unreadable or wrong file, a missing host, then the client
// library. Each refusal throws its own message, so callers get a client whose library is loaded
// and need no check of their own. No query is made here.
std::unique_ptr<TdmUpgrader> OpenLibrary(const CliArgs& args) {
  const std::string path = SettingsPath(args);
  // Problems come back in the problem field, so it has to be tested before the other fields are
  // used.
  SoftwareLibSettings settings = ReadSoftwareLibSettings(path);
  if (!settings.problem.empty()) throw std::runtime_error(settings.problem);
  if (settings.host.empty())
    throw std::runtime_error("no server set: " + path + " names no host in [software_lib]");
  const std::vector<std::string> libraries = TdmUpgrader::DefaultLibraryPaths();
  // The settings are moved away here, so the checks on them must stay above this line.
  auto upgrader = std::make_unique<TdmUpgrader>(
      TdmUpgrader::Options{libraries, std::move(settings), TAppConfig::FamilyDir()});
  if (!upgrader->IsLibraryLoaded()) {
    // Lists each path that was tried, separated by commas, so the administrator can see where a
    // library was expected.
    std::string tried;
    for (const std::string& library : libraries) tried += (tried.empty() ? "" : ", ") + library;
    throw std::runtime_error("no usable MySQL client library (tried " + tried + ")");
  }
  return upgrader;
}

// An empty version prints nothing and still exits with 0, so a script has to test the output, not
// the status, to learn that there is no build.
int RunLibNewest(const std::vector<std::string>& argv) {
  const CliArgs args(argv, {"data-dir"});
  args.ExpectPositional(3, "TITLE PLATFORM");
  const std::string version = OpenLibrary(args)->GetNewestVersion(args.Positional()[1], args.Positional()[2]);
  if (!version.empty()) platform::writeText(stdout, version + "\n");
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// Accepts the whole range of int64_t, zero and negative numbers included. "12a" is refused because
// stoll uses only 2 of its 3 characters.
int64_t VersionNumArgument(const std::string& text) {
  size_t used = 0;
  int64_t value = 0;
  try {
    value = std::stoll(text, &used);
  } catch (const std::exception&) {
    // Text without a number and a number out of range both end in the usage error below.
    used = 0;
  }
  if (used == 0 || used != text.size())
    throw UsageError("--version-num needs a whole number, got \"" + text + "\"");
  return value;
}

// The arguments and the file are checked before the library is opened, so a typing mistake is
// reported without needing settings or a server.
int RunLibPublish(const std::vector<std::string>& argv) {
  const CliArgs args(argv, {"data-dir", "title", "platform", "version", "version-num"});
  args.ExpectPositional(2, "FILE");
  const std::string& file = args.Positional()[1];
  const std::string& title = args.Required("title");
  const std::string& platformTag = args.Required("platform");
  const std::string& version = args.Required("version");
  if (!IsVersionStamp(version))
    throw UsageError("--version \"" + version + "\" is no yyyy-mm-dd hh:nn:ss stamp");
  // Left empty without --version-num, so PublishBuild can tell "not given" from a given 0.
  std::optional<int64_t> versionNum;
  if (args.Has("version-num")) versionNum = VersionNumArgument(args.Required("version-num"));
  if (!platform::fileExists(file)) throw std::runtime_error("no file " + file);
  const auto upgrader = OpenLibrary(args);
  TUpgraderLibrary library(*upgrader);
  const TPublished published = PublishBuild(library, title, file, platformTag, version, versionNum);
  platform::writeText(stdout, "published " + title + " (" + platformTag + ") version " + version + "\n");
  // A build without a manifest still counts as published and does not change the exit status. The
  // warning goes to stderr, which keeps stdout to the lines of what was published.
  if (published.withManifest)
    platform::writeText(stdout,
                        "published " + title + ".sig (" + platformTag + ") version " + version + "\n");
  else
    platform::writeText(
        stderr, "maintctl: no manifest " + file + ".sig beside the file: daemons will not install it\n");
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// Prints only the path of the downloaded file, so a script can take the output as it is. The
// target folder must exist already; it is not created.
int RunLibFetch(const std::vector<std::string>& argv) {
  const CliArgs args(argv, {"data-dir"});
  args.ExpectPositional(4, "DIR TITLE PLATFORM");
  const std::string& dir = args.Positional()[1];
  const std::string& title = args.Positional()[2];
  const std::string& platformTag = args.Positional()[3];
  if (!platform::directoryExists(dir)) throw std::runtime_error("no folder " + dir);
  const std::string path = OpenLibrary(args)->DownloadSoftware(dir, title, platformTag);
  // Unlike "newest", a build that is not there is an error here, since there is no file to name.
  if (path.empty()) throw std::runtime_error("the library holds no " + title + " for " + platformTag);
  platform::writeText(stdout, path + "\n");
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace maintctl
