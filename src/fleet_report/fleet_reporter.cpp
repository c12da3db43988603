/*
 * Sends this computer's plan rows to the library and turns failures into log records. A background
 * thread sleeps until the schedule says a report is due, runs it, and starts over; requests and
 * the stop flag reach it under one mutex and wake it through the condition variable. The reporter
 * itself is used only by that thread, so its failure state needs no lock.
 */
#include "fleet_report/fleet_reporter.h"

#include <chrono>
#include <utility>

#include "app_def/date_time.h"
#include "bkup_plan/bkup_plan.h"
#include "dm_upgrader/software_lib_error.h"
#include "dm_upgrader/sql_connection.h"
#include "fleet_report/fleet_summary.h"
#include "fleet_report/fleet_table.h"
#include "platform/local_time.h"

TFleetReporter::TFleetReporter(TFleetReporterEnv env) : env_(std::move(env)) {}

void TFleetReporter::fail(Failure kind, const std::string& text) {
  if (kind == lastFailure_) return;
  lastFailure_ = kind;
  if (env_.log) env_.log(llError, text);
}

bool TFleetReporter::Report() {
  std::vector<TFleetPlanRow> rows;
  try {
    const TBkupPlans plans(*env_.store);
    rows = FleetPlanRows(plans, *env_.store, NowLocal(), platform::currentUtcOffsetSeconds());
  } catch (const std::exception& e) {
    fail(Failure::Plans, std::string("读取备份计划失败，未能报告备份概况：") + e.what());
    return false;
  }
  try {
    const std::unique_ptr<TSqlConnection> connection = env_.connect();
    ReplaceFleetRows(*connection, env_.identity, rows);
    // Cleared before the fleet is read back, so a failed read does not undo the success, and a
    // later failure of the same kind is logged anew.
    lastFailure_ = Failure::None;
    if (env_.fleetProblems) tellFleetProblems(*connection);
    return true;
  } catch (const ESoftwareLibError& e) {
    if (IsServerUnreachable(e.code()))
      fail(Failure::Unreachable, std::string("无法连接软件库服务器，未能报告备份概况：") + e.what());
    else if (IsLoginRefused(e.code()))
      fail(Failure::LoginRefused, std::string("软件库服务器拒绝登录，未能报告备份概况：") + e.what());
    else
      fail(Failure::Library, std::string("报告备份概况失败：") + e.what());
  } catch (const std::exception& e) {
    fail(Failure::Library, std::string("报告备份概况失败：") + e.what());
  }
  if (env_.fleetProblems) env_.fleetProblems(-1);
  return false;
}

void TFleetReporter::tellFleetProblems(TSqlConnection& connection) {
  int problems = -1;
  try {
    problems = SummarizeFleet(ReadFleetTable(connection)).Problems();
  } catch (const std::exception&) {
    // An account that may not read the table: the panel shows no line.
  }
  env_.fleetProblems(problems);
}

namespace {

int64_t monotonicSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

TFleetReporterThread::TFleetReporterThread(TFleetReporterEnv env)
    : reporter_(env), schedule_(env.draw), thread_([this] { run(); }) {}

TFleetReporterThread::~TFleetReporterThread() {
  {
    // Set under the mutex so that run() cannot miss the wake-up between testing the flag and
    // starting to wait.
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void TFleetReporterThread::Request() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    schedule_.Request();
  }
  wake_.notify_all();
}

int TFleetReporterThread::ReportsTried() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return tried_;
}

void TFleetReporterThread::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    const int64_t now = monotonicSeconds();
    const int64_t due = schedule_.NextDue();
    if (due > now) {
      // Waiting releases the mutex, which lets Request() and the destructor in.
      wake_.wait_for(lock, std::chrono::seconds(due - now));
      continue;  // woken, stopped or due: look again
    }
    // Noted before the report runs: a request arriving meanwhile stays pending and leads to
    // another report, instead of being cleared afterwards.
    schedule_.Tried(now);
    // Released during the report so that callers of Request() never wait for the server.
    lock.unlock();
    reporter_.Report();
    lock.lock();
    ++tried_;
  }
}
