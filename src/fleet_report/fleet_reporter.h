#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app_def/app_def.h"
#include "fleet_report/fleet_report_schedule.h"
#include "fleet_report/fleet_rows.h"

class TSqlConnection;
class TdmLocalDB;

// What a report works with; the daemon's come from the window's logic,
// tests give their own.
struct TFleetReporterEnv {
  const TdmLocalDB* store = nullptr;  // plans, results and log; outlives the reporter
  // An open connection to the software library; raises ESoftwareLibError.
  std::function<std::unique_ptr<TSqlConnection>()> connect;
  TFleetIdentity identity;
  // A log record under AppTitle (called on the reporting thread).
  std::function<void(TLogLevel level, const std::string& text)> log;
  // Set for the administrator panel: after each report, the number of
  // computers of the fleet with a problem, or -1 when the table cannot be
  // read (called on the reporting thread).
  std::function<void(int problems)> fleetProblems;
  // A whole number drawn uniformly from 0 to upper.
  std::function<int64_t(int64_t upper)> draw;
};

// One report of this computer to the fleet table: its plans read afresh,
// its rows replaced in one transaction. It never throws: every failure
// becomes one llError record, written once per kind of failure until the
// kind changes or a report succeeds, so a server that stays down costs one
// log line however long it stays down. A report that cannot be sent is
// simply sent at the next occasion.
class TFleetReporter {
 public:
  explicit TFleetReporter(TFleetReporterEnv env);

  // True when the rows were replaced.
  bool Report();

 private:
  enum class Failure { None, Plans, Unreachable, LoginRefused, Library };
  void fail(Failure kind, const std::string& text);
  void tellFleetProblems(TSqlConnection& connection);

  TFleetReporterEnv env_;
  Failure lastFailure_ = Failure::None;
};

// The reporter on a thread of its own, so that neither the window nor the
// backup thread ever waits for the server: reports at start, after each
// Request() (a finished automatic run, a change of health) and
// periodically, as TFleetReportSchedule says.
class TFleetReporterThread {
 public:
  explicit TFleetReporterThread(TFleetReporterEnv env);
  // Asks the thread to end and waits: at most for the report in progress,
  // which the connection's time limits bound.
  ~TFleetReporterThread();
  TFleetReporterThread(const TFleetReporterThread&) = delete;
  TFleetReporterThread& operator=(const TFleetReporterThread&) = delete;

  // An occasion to report; from any thread.
  void Request();
  // Reports tried so far (for tests).
  int ReportsTried() const;

 private:
  void run();

  TFleetReporter reporter_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  TFleetReportSchedule schedule_;  // under mutex_
  bool stop_ = false;
  int tried_ = 0;
  // Declared last: starts once everything above is set.
  std::thread thread_;
};
