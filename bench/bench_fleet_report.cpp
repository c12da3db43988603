// The fleet report table under a fleet's load, against a local server of
// scripts/with-mariadb.sh (it reads the MAINTD_TEST_DB_* variables):
//   - 10,000 computers with three plans each report twice (the first round
//     inserts, the second replaces their rows), each report as a daemon
//     sends it: connect, one transaction replacing the rows, close; from a
//     few client threads at once, on the same cores as the server;
//   - `maintctl fleet status` over the 30,000 rows, as a process and in
//     process (read and summary alone), best of 3.
// Usage: bench_fleet_report [COMPUTERS [THREADS]]. Prints the figures;
// asserts nothing. Leaves the report table empty.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dm_upgrader/dm_upgrader.h"
#include "dm_upgrader/sql_connection.h"
#include "fleet_report/fleet_summary.h"
#include "fleet_report/fleet_table.h"
#include "platform/dynamic_library.h"
#include "support/software_lib_server.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

namespace {

namespace fs = std::filesystem;

TdmUpgrader library(const std::string& role) {
  return TdmUpgrader(
      TdmUpgrader::Options{{platform::systemMysqlClientLibraryPath()}, testdb::Account(role), {}});
}

double secondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Three plans as a daemon reports them; one computer in ten has a failure.
std::vector<TFleetPlanRow> plansOf(int computer) {
  std::vector<TFleetPlanRow> rows;
  for (int i = 1; i <= 3; ++i) {
    TFleetPlanRow row;
    row.planNo = i;
    row.planUser = "用户" + std::to_string(computer) + "-" + std::to_string(i);
    row.folder = "D:\\工作\\图纸" + std::to_string(i);
    row.state = computer % 10 == 0 && i == 2 ? hsFailed : hsOk;
    row.lastRun = "2026-12-16 09:30:00";
    row.lastResult = row.state == hsFailed ? "failed" : "succeeded";
    row.lastSuccess = "2026-12-15 09:30:00";
    if (row.state == hsFailed) row.lastError = "把本地备份库推送到服务器失败：fatal: unable to access";
    rows.push_back(std::move(row));
  }
  return rows;
}

// One round: every computer reports once; returns reports per second.
double reportRound(const TdmUpgrader& reader, int computers, int threads, int& failures) {
  std::atomic<int> next{0};
  std::atomic<int> failed{0};
  const double seconds = secondsOf([&] {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&] {
        for (int c = next++; c < computers; c = next++) {
          const TFleetIdentity identity{"PC-" + std::to_string(100000 + c), "user", "2026-12-01 10:00:00",
                                        "Win64"};
          try {
            const auto connection = reader.OpenConnection();
            ReplaceFleetRows(*connection, identity, plansOf(c));
          } catch (const std::exception& e) {
            if (failed++ == 0) std::fprintf(stderr, "report failed: %s\n", e.what());
          }
        }
      });
    for (std::thread& worker : workers) worker.join();
  });
  failures = failed;
  return computers / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (testdb::env("MAINTD_TEST_DB_HOST").empty()) {
    std::fprintf(stderr, "run through scripts/with-mariadb.sh\n");
    return 2;
  }
  const int computers = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 4;
  const TdmUpgrader admin = library("ADMIN");
  const TdmUpgrader reader = library("READER");
  const auto clear = [&] {
    const auto connection = admin.OpenConnection();
    TSqlQuery query(*connection);
    query.SetSQL("delete from fleet_report");
    query.ExecSQL();
  };
  clear();

  std::printf("fleet report: %d computers x 3 plans, %d client threads\n", computers, threads);
  int failures = 0;
  const double inserts = reportRound(reader, computers, threads, failures);
  std::printf("  first reports (insert):      %8.0f reports/s  (%d failed)\n", inserts, failures);
  const double replaces = reportRound(reader, computers, threads, failures);
  std::printf("  later reports (replace):     %8.0f reports/s  (%d failed)\n", replaces, failures);

  // fleet status over the table, read through the publisher's account.
  testsupport::TempDir config;
  fs::create_directories(config.path() / "data");
  const SoftwareLibSettings publisher = testdb::Account("PUBLISHER");
  {
    std::ofstream out(config.file("software_lib.cnf"));
    out << "[software_lib]\nhost=" << publisher.host << "\nport=" << publisher.port
        << "\nuser=" << publisher.user << "\npassword=\"" << publisher.password << "\"\n";
  }
  fs::permissions(config.file("software_lib.cnf"), fs::perms::owner_read | fs::perms::owner_write);
  double processBest = 1e9;
  double inProcessBest = 1e9;
  int rows = 0;
  for (int i = 0; i < 3; ++i) {
    processBest =
        std::min(processBest, secondsOf([&] {
                   testsupport::runTool(MAINTCTL, {"fleet", "status", "--data-dir", config.file("data")});
                 }));
    const TdmUpgrader lib = library("PUBLISHER");
    inProcessBest = std::min(inProcessBest, secondsOf([&] {
                               const auto connection = lib.OpenConnection();
                               const TFleetTable table = ReadFleetTable(*connection);
                               rows = static_cast<int>(table.rows.size());
                               (void)SummarizeFleet(table);
                             }));
  }
  std::printf("  fleet status over %d rows:   %8.3f s (maintctl process), %.3f s (read and summary alone)\n",
              rows, processBest, inProcessBest);
  clear();
  return 0;
}
