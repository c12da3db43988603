/*
 * Keeps plans, last results and the log as three files in one data directory, each worked on as an
 * in-memory table that is loaded, changed and stored back. Readers load without taking the table's
 * lock; an update takes it before loading and holds it until the table is closed, so that
 * concurrent updates do not lose each other's records. File access errors are retried for about
 * five seconds, while other exceptions pass at once. A read-only store refuses a change before
 * touching lock or file.
 */
#include "dm_localdb/dm_localdb.h"

#include <chrono>
#include <cmath>
#include <random>
#include <thread>

#include "app_cfg/app_cfg.h"
#include "dm_localdb/table_errors.h"
#include "dm_localdb/table_lock.h"
#include "platform/exclusive_file.h"
#include "platform/file_ops.h"
#include "platform/paths.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto RetryPeriod = std::chrono::milliseconds(5000);
// Half a millisecond in days: rounds the age of a log record to whole days.
constexpr double HalfMSecInDays = 5.787037037037037e-9;

// Repeats step until it succeeds, so step must be repeatable after a partial failure. The time
// limit is tested only after a failure: step runs at least once, and one failing at 4900 ms still
// gets another try after the pause.
void runWithRetryFrom(Clock::time_point start, const std::function<void()>& step) {
  std::minstd_rand random(std::random_device{}());
  std::uniform_int_distribution<int> extra(0, 949);
  for (;;) {
    try {
      step();
      return;
    } catch (const EFileAccessError&) {
      if (Clock::now() - start > RetryPeriod) throw;
    }
    // The pause is 50 to 999 ms; its random part keeps competing processes from retrying in step.
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + extra(random)));
  }
}

// Takes the table's lock (if not yet held), waiting at most until five
// seconds after start (then more than 5000 ms have passed).
void lockTable(TMemTable& table, Clock::time_point start) {
  // A lock won in an earlier attempt stays with the table, so a retry after a failed read or write
  // does not acquire it again.
  if (!table.HoldsLock()) {
    // The extra millisecond matters to the retry loop: a wait that times out at 5001 ms exceeds
    // its 5000 ms limit, so the error is rethrown instead of starting another round.
    table.HoldLock(AcquireTableLock(table.FileName(), start + RetryPeriod + std::chrono::milliseconds(1)));
  }
}

}  // namespace

std::string TdmLocalDB::DefaultDataDir() {
  return platform::joinPath(AppConfigDir(), "data");
}

TdmLocalDB::TdmLocalDB() : TdmLocalDB(DefaultDataDir()) {}

TdmLocalDB::TdmLocalDB(std::string dataDir, TClock clock)
    : dataDir_(std::move(dataDir)), clock_(clock ? std::move(clock) : TClock(NowLocal)) {
  setFileNames();
  platform::createDirectories(dataDir_);  // a failure shows at the first table access
}

// Unlike the writable store, this one does not create the directory.
TdmLocalDB::TdmLocalDB(ReadOnlyTag, std::string dataDir)
    : dataDir_(std::move(dataDir)), clock_(NowLocal), readOnly_(true) {
  setFileNames();
}

std::unique_ptr<TdmLocalDB> TdmLocalDB::ReadOnly(std::string dataDir) {
  return std::unique_ptr<TdmLocalDB>(new TdmLocalDB(ReadOnlyTag{}, std::move(dataDir)));
}

void TdmLocalDB::requireWritable() const {
  if (readOnly_) throw EStoreError("The store of \"" + dataDir_ + "\" is open for reading only");
}

// Trailing delimiters are dropped before the names are built, but one character always remains:
// "/data//" becomes "/data", while "/" stays.
void TdmLocalDB::setFileNames() {
  while (dataDir_.size() > 1 && platform::isPathDelimiter(dataDir_.back())) dataDir_.pop_back();
  planFileName_ = platform::joinPath(dataDir_, "plan.data");
  logFileName_ = platform::joinPath(dataDir_, "bkup_log.data");
  resultFileName_ = platform::joinPath(dataDir_, "bkup_result.data");
}

std::vector<TFieldDef> TdmLocalDB::PlanFieldDefs() {
  return {{"user_name", 50, static_cast<int32_t>(TFieldType::ftString), false},
          {"bkup_time", 0, static_cast<int32_t>(TFieldType::ftTime), false},
          {"bkup_path", 250, static_cast<int32_t>(TFieldType::ftString), false}};
}

std::vector<TFieldDef> TdmLocalDB::ResultFieldDefs() {
  return {{"user_name", 50, static_cast<int32_t>(TFieldType::ftString), false},
          {"last_exec_time", 0, static_cast<int32_t>(TFieldType::ftDateTime), false},
          {"last_exec_result", 1, static_cast<int32_t>(TFieldType::ftInteger), false}};
}

std::vector<TFieldDef> TdmLocalDB::LogFieldDefs() {
  return {{"rec_time", 0, static_cast<int32_t>(TFieldType::ftDateTime), false},
          {"user_name", 50, static_cast<int32_t>(TFieldType::ftString), false},
          {"log_level", 0, static_cast<int32_t>(TFieldType::ftInteger), false},
          {"log_text", 2000, static_cast<int32_t>(TFieldType::ftString), false}};
}

std::unique_ptr<TMemTable> TdmLocalDB::workingCopy(const std::string& fileName,
                                                   std::vector<TFieldDef> defs) const {
  return std::make_unique<TMemTable>(fileName, std::move(defs));
}

std::unique_ptr<TMemTable> TdmLocalDB::PlanTable() const {
  return workingCopy(planFileName_, PlanFieldDefs());
}
std::unique_ptr<TMemTable> TdmLocalDB::ResultTable() const {
  return workingCopy(resultFileName_, ResultFieldDefs());
}
std::unique_ptr<TMemTable> TdmLocalDB::LogTable() const {
  return workingCopy(logFileName_, LogFieldDefs());
}

void TdmLocalDB::RunWithRetry(const std::function<void()>& step) {
  runWithRetryFrom(Clock::now(), step);
}

void TdmLocalDB::OpenTable(TMemTable& table) const {
  try {
    RunWithRetry([&] { table.OpenFromFile(); });
  } catch (...) {
    table.Close();
    throw;
  }
}

// Lock and read share one start time, so waiting for the lock uses up the time left for reading.
// On success the lock stays with the table for the later store.
void TdmLocalDB::OpenTableForUpdate(TMemTable& table) const {
  requireWritable();
  const auto start = Clock::now();
  try {
    runWithRetryFrom(start, [&] {
      lockTable(table, start);
      table.OpenFromFile();
    });
  } catch (...) {
    table.Close();  // also releases the lock
    throw;
  }
}

// On failure the table stays open with its changes; closing it is left to the caller.
void TdmLocalDB::StoreTable(TMemTable& table) const {
  requireWritable();
  if (!table.Active()) throw EStoreError("Table is not open");
  const auto start = Clock::now();
  runWithRetryFrom(start, [&] {
    lockTable(table, start);
    table.StoreToFile();
  });
}

void TdmLocalDB::SaveAndCloseTable(TMemTable& table) const {
  StoreTable(table);
  // Reached only after a successful store, and with five seconds of its own.
  RunWithRetry([&] { table.Close(); });
}

void TdmLocalDB::AddLog(const std::string& userName, TLogLevel level, const std::string& text,
                        const std::function<void()>& onAdded) const {
  requireWritable();
  {
    std::unique_ptr<TMemTable> log = LogTable();
    OpenTableForUpdate(*log);
    // Read once the lock is held, so time spent waiting for it does not make the new record look
    // older.
    const TDateTime now = clock_();
    log->First();
    while (!log->Eof()) {
      // The distance counts in both directions, so a record far in the future expires too. The
      // added half millisecond lets an age of 2.999999999 days, a rounding error short of 3,
      // truncate to 3.
      const double age = std::fabs(now - log->FieldAsDateTime("rec_time")) + HalfMSecInDays;
      // A record without a valid time (NaN) counts as old.
      if (!(std::trunc(age) < LogRetentionDays)) {
        // Delete leaves the cursor on the following record, hence no Next here.
        log->Delete();
      } else {
        log->Next();
      }
    }
    log->AppendNamed({{"rec_time", now},
                      {"user_name", userName},
                      {"log_level", static_cast<int32_t>(level)},
                      {"log_text", text}});
    SaveAndCloseTable(*log);
  }
  // Runs after the table is closed and destroyed, so the callback may use the log itself; a failed
  // store skips it.
  if (onAdded) onAdded();
}

std::string TdmLocalDB::RenderLogLine(const TMemTable& log) {
  std::string line;
  appendLogLine(log, line);
  return line;
}

void TdmLocalDB::appendLogLine(const TMemTable& log, std::string& out) {
  const int32_t level = log.FieldAsInteger("log_level");
  out += FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", log.FieldAsDateTime("rec_time"));
  out += " [";
  // A level without a name is written as its number, such as [-1].
  if (level >= 0 && static_cast<size_t>(level) < LogLevelNames.size()) {
    out += LogLevelNames[static_cast<size_t>(level)];
  } else {
    out += std::to_string(level);
  }
  out += "] ";
  out += log.FieldAsString("user_name");
  out += "> ";
  out += log.FieldAsString("log_text");
}

void TdmLocalDB::ReadLog(std::vector<std::string>& lines) const {
  // Cleared before opening, so a failed read leaves no old lines behind.
  lines.clear();
  std::unique_ptr<TMemTable> log = LogTable();
  OpenTable(*log);
  lines.reserve(log->RecordCount());
  for (log->First(); !log->Eof(); log->Next()) lines.push_back(RenderLogLine(*log));
}

void TdmLocalDB::ReadLog(const std::function<void(std::string_view line)>& eachLine) const {
  std::unique_ptr<TMemTable> log = LogTable();
  OpenTable(*log);
  std::string line;
  for (log->First(); !log->Eof(); log->Next()) {
    line.clear();
    appendLogLine(*log, line);
    // The view points into a buffer reused for the next record; a callback that keeps the line
    // must copy it.
    eachLine(line);
  }
}

bool TdmLocalDB::EmptyLog() const {
  // Refusal and lock timeout are both reported as false here, not thrown.
  if (readOnly_) return false;
  // Under the table's lock, so that an append running at the same moment
  // cannot write the old records back after the file is gone.
  std::unique_ptr<platform::ExclusiveFile> lock;
  try {
    lock = AcquireTableLock(logFileName_, Clock::now() + RetryPeriod);
  } catch (const EFileAccessError&) {
    return false;
  }
  return platform::deleteFile(logFileName_);
}
