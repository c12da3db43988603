// Second process for the store's cross-process tests.
//   localdb_helper hold TABLEFILE SECONDS      holds the table's lock, prints "held"
//   localdb_helper append DATADIR N TAG        appends N result records "TAG-i"
//   localdb_helper rewrite DATADIR             rewrites the result table for ever,
//                                              alternating 1 and 40 records
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "dm_localdb/dm_localdb.h"
#include "dm_localdb/table_lock.h"
#include "platform/exclusive_file.h"

namespace {

void appendResult(const TdmLocalDB& db, const std::string& userName) {
  auto table = db.ResultTable();
  db.OpenTableForUpdate(*table);
  table->AppendNamed({{"user_name", userName}, {"last_exec_time", 44356.75}, {"last_exec_result", 1}});
  db.SaveAndCloseTable(*table);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  try {
    if (mode == "hold" && argc == 4) {
      auto lock = AcquireTableLock(argv[2], std::chrono::steady_clock::now());
      std::printf("held\n");
      std::fflush(stdout);
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[3]) * 1000));
      return 0;
    }
    TdmLocalDB db(argv[2]);
    if (mode == "append" && argc == 5) {
      const int n = std::atoi(argv[3]);
      for (int i = 0; i < n; ++i) appendResult(db, std::string(argv[4]) + "-" + std::to_string(i));
      return 0;
    }
    if (mode == "rewrite") {
      for (int round = 0;; ++round) {
        auto table = db.ResultTable();
        db.OpenTable(*table);
        table->Clear();
        const int count = round % 2 == 0 ? 1 : 40;
        for (int i = 0; i < count; ++i) {
          table->AppendNamed({{"user_name", "user" + std::to_string(i)},
                              {"last_exec_time", 44356.75 + round},
                              {"last_exec_result", round % 3}});
        }
        db.SaveAndCloseTable(*table);
        if (round == 0) {
          std::printf("started\n");
          std::fflush(stdout);
        }
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 2;
}
