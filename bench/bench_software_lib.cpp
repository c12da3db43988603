// Throughput of the software-library client against a local server, next to
// the mariadb command-line client moving the same bytes in 1 MiB rows, and
// the peak memory of a process during a download. Run it through
// scripts/with-mariadb.sh (it reads the MAINTD_TEST_DB_* variables):
//   - upload and download of a 64 MiB file by TdmUpgrader, best of 3 each;
//   - the mariadb client storing the file as 64 rows of 1 MiB in one
//     transaction (hex literals, the client's way to carry bytes in
//     statements) and reading them back raw, best of 3 each;
//   - VmHWM (peak resident memory) of `maintctl lib fetch` on the 64 MiB
//     file against `maintctl lib newest`, the same process without a file;
//   - the cost of an upgrade check that finds nothing new (connect, query
//     the newest row, close), median of 50, against the same statement
//     through the mariadb command-line client, median of 20;
//   - the time from a newer signed build (64 MiB, with its manifest and the
//     tool) appearing in the library to the upgrade tool being started, the
//     30 s tick aside: one TUpgradeCheck::CheckForUpgrade, best of 3. What
//     the tool then takes (the daemon's end, the swap, the new build's
//     confirmation) is the upgrade end-to-end test's.
// Prints the figures; asserts nothing.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "dm_upgrader/dm_upgrader.h"
#include "platform/dynamic_library.h"
#include "self_upgrade/build_manifest.h"
#include "self_upgrade/publish_build.h"
#include "self_upgrade/signature.h"
#include "self_upgrade/software_library.h"
#include "self_upgrade/upgrade_check.h"
#include "support/software_lib_server.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr size_t FileSize = 64u << 20;
const std::string Title = "bench_software_lib";

double secondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double medianOf(int runs, const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(secondsOf(work));
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

double bestOf3(const std::function<void()>& work) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) best = std::min(best, secondsOf(work));
  return best;
}

long vmHwmKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = -1;
  while (in >> key)
    if (key == "VmHWM:" && in >> value) return value;
  return -1;
}

// Runs a program, stdin and stdout redirected to files; returns its exit
// status and, if asked, the peak resident memory (VmHWM, KiB) of the program
// itself, read while it runs (the exit's accounting would also count the
// memory this process had when it started the child).
int run(const std::vector<std::string>& argv, const std::string& in, const std::string& out,
        long* peakKb = nullptr) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!in.empty()) posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", args[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  long peak = -1;
  for (;;) {
    const pid_t done = waitpid(pid, &status, peakKb != nullptr ? WNOHANG : 0);
    if (done == pid) break;
    // VmHWM only grows; the last reading before the end is the peak.
    peak = std::max(peak, vmHwmKb(pid));
    usleep(500);
  }
  if (peakKb) *peakKb = peak;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

std::vector<std::string> mariadbClient(const SoftwareLibSettings& s) {
  return {"mariadb", "--no-defaults",   "-h",          s.host, "-P", std::to_string(s.port), "-u",
          s.user,    "-p" + s.password, "software_lib"};
}

}  // namespace

int main() {
  if (testdb::env("MAINTD_TEST_DB_HOST").empty()) {
    std::fprintf(stderr, "run through scripts/with-mariadb.sh\n");
    return 1;
  }
  testsupport::TempDir dir;
  const std::string file = dir.file("payload.bin");
  {
    std::string bytes(FileSize, '\0');
    uint32_t x = 12345;
    for (char& c : bytes) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const std::string library = platform::systemMysqlClientLibraryPath();
  TdmUpgrader publisher(TdmUpgrader::Options{{library}, testdb::Account("PUBLISHER")});
  TdmUpgrader reader(TdmUpgrader::Options{{library}, testdb::Account("READER")});
  fs::create_directory(dir.path() / "down");

  const double upload =
      bestOf3([&] { publisher.UploadSoftware(Title, file, "Linux64", "2021-06-10 08:00:00", 1); });
  const double download =
      bestOf3([&] { reader.DownloadSoftware((dir.path() / "down").string(), Title, "Linux64"); });

  // The command-line client: the same parts, in one transaction.
  const std::string insertSql = dir.file("insert.sql");
  {
    std::ifstream in(file, std::ios::binary);
    std::ofstream sql(insertSql, std::ios::binary);
    sql << "start transaction;\ndelete from software_file_data where sw_id=999999;\n";
    std::vector<char> part(FilePartSize);
    static const char hex[] = "0123456789abcdef";
    for (int n = 0; in.read(part.data(), static_cast<std::streamsize>(part.size())) || in.gcount() > 0; ++n) {
      sql << "insert into software_file_data(sw_id, part_no, file_data) values(999999, " << n << ", 0x";
      std::string text(static_cast<size_t>(in.gcount()) * 2, '0');
      for (std::streamsize i = 0; i < in.gcount(); ++i) {
        text[2 * i] = hex[static_cast<unsigned char>(part[i]) >> 4];
        text[2 * i + 1] = hex[static_cast<unsigned char>(part[i]) & 15];
      }
      sql << text << ");\n";
    }
    sql << "commit;\n";
  }
  const auto client = mariadbClient(testdb::Account("PUBLISHER"));
  const double cliUpload = bestOf3([&] {
    if (run(client, insertSql, dir.file("cli.out")) != 0) std::fprintf(stderr, "mariadb insert failed\n");
  });
  auto select = mariadbClient(testdb::Account("READER"));
  for (const char* a : {"-N", "-B", "--raw", "-e",
                        "select file_data from software_file_data where sw_id=999999 order by part_no"})
    select.insert(select.end() - 1, a);
  const double cliDownload = bestOf3([&] {
    if (run(select, "", dir.file("cli.bin")) != 0) std::fprintf(stderr, "mariadb select failed\n");
  });
  {
    auto cleanup = mariadbClient(testdb::Account("PUBLISHER"));
    cleanup.insert(cleanup.end() - 1, "-e");
    cleanup.insert(cleanup.end() - 1, "delete from software_file_data where sw_id=999999");
    run(cleanup, "", dir.file("cli.out"));
  }

  // Peak memory of maintctl: a fetch of the 64 MiB file against a newest.
  const fs::path config = dir.path() / "config";
  fs::create_directories(config / "data");
  const SoftwareLibSettings r = testdb::Account("READER");
  {
    std::ofstream cnf(config / "software_lib.cnf");
    cnf << "[software_lib]\nhost=" << r.host << "\nport=" << r.port << "\nuser=" << r.user << "\npassword=\""
        << r.password << "\"\n";
  }
  fs::permissions(config / "software_lib.cnf", fs::perms::owner_read | fs::perms::owner_write);
  const std::string dataDir = (config / "data").string();
  long idleKb = 0, fetchKb = 0;
  run({MAINTCTL, "lib", "newest", Title, "Linux64", "--data-dir", dataDir}, "", dir.file("newest.out"),
      &idleKb);
  run({MAINTCTL, "lib", "fetch", (dir.path() / "down").string(), Title, "Linux64", "--data-dir", dataDir}, "",
      dir.file("fetch.out"), &fetchKb);

  // A check that finds nothing new: one connection, one statement.
  const double idleCheck = medianOf(50, [&] { reader.NewestRow(Title, "Linux64"); });
  auto newestSql = mariadbClient(testdb::Account("READER"));
  for (const char* a :
       {"-N", "-B", "-e",
        "select sw_id, sw_version, version_num, file_name from software_title where "
        "sw_name='bench_software_lib' and target_platform='Linux64' order by version_num desc limit 1"})
    newestSql.insert(newestSql.end() - 1, a);
  const double cliCheck = medianOf(20, [&] { run(newestSql, "", dir.file("cli.out")); });

  // A newer signed build appears: fetched, verified and handed to the tool.
  double upgradeSeconds = -1;
  {
    const TSigningKeys keys = GenerateSigningKeys();
    const std::string newer = "9999-01-01 00:00:00";
    const auto sign = [&](const std::string& path, const std::string& title, const std::string& platform,
                          const std::string& version) {
      TBuildManifest m;
      m.title = title;
      m.platform = platform;
      m.version = version;
      m.versionNum = 4102444800;
      m.fileName = fs::path(path).filename().string();
      std::ofstream(path + ".sig", std::ios::binary) << SignManifest(DescribeFile(path, m), keys.secretKey);
      TUpgraderLibrary publishTo(publisher);
      PublishBuild(publishTo, title, path, platform, version, m.versionNum);
    };
    fs::create_directories(dir.path() / "publish");
    const std::string tool = (dir.path() / "publish" / std::string(ToolFileName)).string();
    fs::copy_file(MAINTCTL, tool);
    const std::string build = (dir.path() / "publish" / "maintd").string();
    fs::copy_file(file, build);
    sign(tool, std::string(SwapLauncherTitle), std::string(ToolPlatform), "2021-01-01 00:00:00");
    sign(build, ReleaseTitle(), std::string(TargetPlatform), newer);
    TUpgraderLibrary library(reader);
    fs::create_directories(dir.path() / "upgrade-data");
    upgradeSeconds = bestOf3([&] {
      fs::create_directories(dir.path() / "upgrade-temp");
      TUpgradeCheckEnv e =
          DaemonUpgradeCheckEnv(library, SoftwareLibSettings{}, (dir.path() / "upgrade-data").string(),
                                dir.file("maintd"), [](TLogLevel, const std::string&) {});
      e.settings.publicKeys = {keys.publicKey};
      e.tempDir = [&](std::string*) { return (dir.path() / "upgrade-temp").string() + "/"; };
      e.startDetached = [](const platform::ProcessRequest&, std::string*) { return true; };
      if (!TUpgradeCheck(e).CheckForUpgrade())
        std::fprintf(stderr, "the upgrade check did not start the tool\n");
      fs::remove_all(dir.path() / "upgrade-temp");
    });
    auto cleanup = mariadbClient(testdb::Account("ADMIN"));
    cleanup.insert(cleanup.end() - 1, "-e");
    cleanup.insert(cleanup.end() - 1,
                   "delete d, t from software_title t left join software_file_data d on d.sw_id=t.sw_id "
                   "where t.sw_version='" +
                       newer + "'");
    run(cleanup, "", dir.file("cli.out"));
  }

  const double mib = static_cast<double>(FileSize) / (1 << 20);
  std::printf("64 MiB file, best of 3\n");
  std::printf(
      "  upload    TdmUpgrader %6.0f MiB/s (%.3f s)   mariadb client %6.0f MiB/s (%.3f s)   ratio %.2f\n",
      mib / upload, upload, mib / cliUpload, cliUpload, cliUpload / upload);
  std::printf(
      "  download  TdmUpgrader %6.0f MiB/s (%.3f s)   mariadb client %6.0f MiB/s (%.3f s)   ratio %.2f\n",
      mib / download, download, mib / cliDownload, cliDownload, cliDownload / download);
  std::printf(
      "peak resident memory (VmHWM) of maintctl: lib newest %ld KiB, lib fetch of 64 MiB %ld KiB, "
      "difference %.1f MiB\n",
      idleKb, fetchKb, static_cast<double>(fetchKb - idleKb) / 1024);
  std::printf(
      "check finding nothing new: TdmUpgrader %.2f ms (median of 50), mariadb client %.2f ms (median of "
      "20)\n",
      idleCheck * 1000, cliCheck * 1000);
  if (upgradeSeconds >= 0)
    std::printf("newer signed build (64 MiB) found, fetched, verified, tool started: %.3f s (best of 3)\n",
                upgradeSeconds);
  return 0;
}
