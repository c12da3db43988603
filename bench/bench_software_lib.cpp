// Throughput of the software-library client against a local server, next to
// the mariadb command-line client moving the same bytes in 1 MiB rows, and
// the peak memory of a process during a download. Run it through
// scripts/with-mariadb.sh (it reads the MAINTD_TEST_DB_* variables):
//   - upload and download of a 64 MiB file by TdmUpgrader, best of 3 each;
//   - the mariadb client storing the file as 64 rows of 1 MiB in one
//     transaction (hex literals, the client's way to carry bytes in
//     statements) and reading them back raw, best of 3 each;
//   - VmHWM (peak resident memory) of `maintctl lib fetch` on the 64 MiB
//     file against `maintctl lib newest`, the same process without a file.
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
#include "support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr size_t FileSize = 64u << 20;
const std::string Title = "bench_software_lib";

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

SoftwareLibSettings account(const std::string& role) {
  SoftwareLibSettings s;
  s.host = env("MAINTD_TEST_DB_HOST");
  s.port = static_cast<unsigned>(std::stoul(env("MAINTD_TEST_DB_PORT")));
  s.user = env(("MAINTD_TEST_DB_" + role + "_USER").c_str());
  s.password = env(("MAINTD_TEST_DB_" + role + "_PASSWORD").c_str());
  return s;
}

double secondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
  if (env("MAINTD_TEST_DB_HOST").empty()) {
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
  TdmUpgrader publisher(TdmUpgrader::Options{{library}, account("PUBLISHER")});
  TdmUpgrader reader(TdmUpgrader::Options{{library}, account("READER")});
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
  const auto client = mariadbClient(account("PUBLISHER"));
  const double cliUpload = bestOf3([&] {
    if (run(client, insertSql, dir.file("cli.out")) != 0) std::fprintf(stderr, "mariadb insert failed\n");
  });
  auto select = mariadbClient(account("READER"));
  for (const char* a : {"-N", "-B", "--raw", "-e",
                        "select file_data from software_file_data where sw_id=999999 order by part_no"})
    select.insert(select.end() - 1, a);
  const double cliDownload = bestOf3([&] {
    if (run(select, "", dir.file("cli.bin")) != 0) std::fprintf(stderr, "mariadb select failed\n");
  });
  {
    auto cleanup = mariadbClient(account("PUBLISHER"));
    cleanup.insert(cleanup.end() - 1, "-e");
    cleanup.insert(cleanup.end() - 1, "delete from software_file_data where sw_id=999999");
    run(cleanup, "", dir.file("cli.out"));
  }

  // Peak memory of maintctl: a fetch of the 64 MiB file against a newest.
  const fs::path config = dir.path() / "config";
  fs::create_directories(config / "data");
  const SoftwareLibSettings r = account("READER");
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
  return 0;
}
