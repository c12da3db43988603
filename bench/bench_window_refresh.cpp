// One refresh of the window as the operator sees it every 30 s: the plan
// grid and the coloured log view reloaded from the store, on logs of 1 000,
// 10 000 and 50 000 records (32 days of a busy computer), next to the
// store's ReadLog alone.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "dm_localdb/dm_localdb.h"
#include "dm_localdb/mem_table.h"
#include "qt_view/log_view.h"
#include "qt_view/qt_main_window.h"
#include "qt_view/qt_window_thread.h"
#include "window_logic/main_window_controller.h"

namespace {

TQtMainWindow* window = nullptr;
TMainWindowController* logic = nullptr;

void fillStore(int records) {
  const TdmLocalDB store;
  TMemTable log(store.LogFileName(), TdmLocalDB::LogFieldDefs());
  log.OpenEmpty();
  const TDateTime start = NowLocal() - 30;
  const std::string text =
      "把本地备份库推送到服务器失败：fatal: unable to access 'https://git.example/x.git/'";
  for (int i = 0; i < records; ++i)
    log.AppendRecord({start + i * (30.0 / records), std::string("张三"), int32_t{i % 4}, text});
  log.StoreToFile();
  TMemTable plans(store.PlanFileName(), TdmLocalDB::PlanFieldDefs());
  plans.OpenEmpty();
  for (int i = 0; i < 20; ++i)
    plans.AppendRecord({"user" + std::to_string(i), 0.5, std::string("/home/user/文档/备份")});
  plans.StoreToFile();
}

// The log changed since the last refresh: the view's text is rebuilt.
void BM_WindowRefreshChangedLog(benchmark::State& state) {
  fillStore(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    window->logView()->ClearLines();
    state.ResumeTiming();
    logic->OnRefreshClicked();
  }
}

// The usual 30-second refresh: nothing new in the log.
void BM_WindowRefreshSameLog(benchmark::State& state) {
  fillStore(static_cast<int>(state.range(0)));
  logic->OnRefreshClicked();
  for (auto _ : state) logic->OnRefreshClicked();
}

void BM_ReadLogOnly(benchmark::State& state) {
  fillStore(static_cast<int>(state.range(0)));
  const TdmLocalDB store;
  std::vector<std::string> lines;
  for (auto _ : state) store.ReadLog(lines);
}

BENCHMARK(BM_WindowRefreshChangedLog)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowRefreshSameLog)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLogOnly)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const auto scratch =
      std::filesystem::temp_directory_path() / ("maintd-bench-window-" + std::to_string(getpid()));
  std::filesystem::create_directories(scratch / "run");
  std::filesystem::permissions(scratch / "run", std::filesystem::perms::owner_all);
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString((scratch / "data").string()));
  qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString((scratch / "run").string()));
  QApplication app(argc, argv);
  int status = 0;
  {
    TQtWindowThread thread;
    TQtMainWindow w;
    TMainWindowController controller(w, thread, nullptr, nullptr, {});
    w.Connect(&controller);
    controller.StopAutoBkupThread();
    w.show();
    window = &w;
    logic = &controller;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  std::filesystem::remove_all(scratch);
  return status;
}
