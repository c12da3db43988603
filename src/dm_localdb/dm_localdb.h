#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app_def/app_def.h"
#include "app_def/date_time.h"
#include "dm_localdb/mem_table.h"

// Days a log record is kept.
inline constexpr int LogRetentionDays = 32;

// The local store: the plan, result and log tables, each in a file of the
// data directory. Every operation works on its own working copy. Every store
// replaces a file whole by renaming a complete new one over it, so readers
// take no lock and create nothing. Writers take a lock on a companion file
// of the table ("<file>.lock", held from open for update to store or
// release), which serialises the read-modify-write of one table across
// threads and processes. All methods may be called from several threads at
// once.
class TdmLocalDB {
 public:
  using TClock = std::function<TDateTime()>;

  TdmLocalDB();  // DataDir = DefaultDataDir(), created
  // The user's data folder: AppConfigDir() joined with "data".
  static std::string DefaultDataDir();
  explicit TdmLocalDB(std::string dataDir, TClock clock = NowLocal);

  // A store that only reads, for tools that look at another program's data:
  // the data folder is not created and every write throws EStoreError.
  static std::unique_ptr<TdmLocalDB> ReadOnly(std::string dataDir);
  bool IsReadOnly() const { return readOnly_; }

  const std::string& DataDir() const { return dataDir_; }
  const std::string& PlanFileName() const { return planFileName_; }
  const std::string& ResultFileName() const { return resultFileName_; }
  const std::string& LogFileName() const { return logFileName_; }

  static std::vector<TFieldDef> PlanFieldDefs();
  static std::vector<TFieldDef> ResultFieldDefs();
  static std::vector<TFieldDef> LogFieldDefs();

  // Working copies: closed, carrying file name and field definitions.
  std::unique_ptr<TMemTable> PlanTable() const;
  std::unique_ptr<TMemTable> ResultTable() const;
  std::unique_ptr<TMemTable> LogTable() const;

  // Reads the table's file (absent file: empty table at once), taking no lock.
  void OpenTable(TMemTable& table) const;
  // Takes the table's lock, then reads its file: the open of a working copy
  // that is changed and stored back. The lock is held until the copy is
  // closed or released.
  void OpenTableForUpdate(TMemTable& table) const;
  // StoreTable, then close (which releases the lock).
  void SaveAndCloseTable(TMemTable& table) const;
  // Writes the open table to its file (an empty table deletes it).
  void StoreTable(TMemTable& table) const;

  void AddLog(const std::string& userName, TLogLevel level, const std::string& text,
              const std::function<void()>& onAdded = {}) const;
  // Empties lines, then one rendered line per log record.
  void ReadLog(std::vector<std::string>& lines) const;
  // The same lines handed to eachLine one after another, each valid during
  // its call only: a log that is printed needs no copy of every line.
  void ReadLog(const std::function<void(std::string_view line)>& eachLine) const;
  // Deletes the log file; true when it was deleted.
  bool EmptyLog() const;

  // Runs step; open/create failures (EFileAccessError) are retried for up
  // to 5 seconds with random pauses of 50 to 999 ms, others raised at once.
  static void RunWithRetry(const std::function<void()>& step);

  // "yyyy-mm-dd hh:nn:ss.zzz [level] user> text" of the current log record.
  static std::string RenderLogLine(const TMemTable& log);

 private:
  struct ReadOnlyTag {};
  static void appendLogLine(const TMemTable& log, std::string& out);
  TdmLocalDB(ReadOnlyTag, std::string dataDir);
  void setFileNames();
  void requireWritable() const;
  std::unique_ptr<TMemTable> workingCopy(const std::string& fileName, std::vector<TFieldDef> defs) const;

  std::string dataDir_;
  std::string planFileName_;
  std::string resultFileName_;
  std::string logFileName_;
  TClock clock_;
  bool readOnly_ = false;
};
