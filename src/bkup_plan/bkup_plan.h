#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app_def/app_def.h"
#include "app_def/date_time.h"

class TdmLocalDB;

// The commit message of the daily automatic run.
inline constexpr const char* AutoBkupCommitMessage = "每日自动备份";

// The success records that end a run which succeeded: nothing had changed,
// or the change was committed and pushed.
inline constexpr const char* NothingToBackUpText = "备份文件夹内的文件没有变动，无需备份";
inline constexpr const char* PlanDoneText = "备份计划完成";

// One backup plan and the outcome of its last run. A plan writes its log
// records to the store it was created with, which must outlive it.
class TBkupPlan {
 public:
  explicit TBkupPlan(const TdmLocalDB& store) : store_(&store) {}

  std::string user_name;
  std::string bkup_path;
  TDateTime bkup_time = 2.0 / 3.0;  // 16:00
  TDateTime last_exec_time = 0;
  TExecResult last_exec_result = erNotExecuted;

  // "尚未执行", "成功" or "失败".
  std::string ResultText() const;
  // "-" while the plan never ran, else last_exec_time as "yyyy-mm-dd hh:mm".
  std::string LastExecTimeText() const;

  // Stages, commits and pushes bkup_path through git, logging each step under
  // user_name (onLog runs after each stored record). With nothing to commit
  // it still pushes when the branch is ahead of its upstream or has none, so
  // that a commit whose push failed earlier reaches the server. The outcome is left in
  // last_exec_result and last_exec_time; errors of the store or the process
  // machinery go to the caller.
  void Run(const std::string& commitMessage, const std::function<void()>& onLog = {});

  // Runs the plan with AutoBkupCommitMessage when today's planned time has
  // come and no run started at or after it; true when it ran.
  bool RunIfDue();
  bool RunIfDue(TDateTime now);
  // The due test alone.
  bool IsDue(TDateTime now) const;

 private:
  void log(TLogLevel level, const std::string& text, const std::function<void()>& onLog) const;

  const TdmLocalDB* store_;
};

// The owning, ordered list of all plans, loaded from the plan table and
// joined with the result table by user name. Used by one thread.
class TBkupPlans {
 public:
  // Loads the plans; an error leaves the constructor (nothing is kept).
  explicit TBkupPlans(const TdmLocalDB& store);
  TBkupPlans(const TBkupPlans&) = delete;
  TBkupPlans& operator=(const TBkupPlans&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  TBkupPlan& Items(int i) { return *items_.at(static_cast<size_t>(i)); }
  const TBkupPlan& Items(int i) const { return *items_.at(static_cast<size_t>(i)); }

  // Replaces the list with the plan table, then LoadResults().
  void LoadPlans();
  // Resets every plan's result, then takes the stored results.
  void LoadResults();
  // Rewrites the result table: one record per plan that has a result.
  void SaveResults() const;
  // The first plan whose user_name equals name byte for byte, or nullptr.
  TBkupPlan* FindByUserName(const std::string& name);

 private:
  const TdmLocalDB* store_;
  std::vector<std::unique_ptr<TBkupPlan>> items_;
};
