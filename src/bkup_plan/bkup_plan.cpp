#include "bkup_plan/bkup_plan.h"

#include "app_cfg/app_cfg.h"
#include "bkup_plan/branch_state.h"
#include "bkup_plan/git_command_timeout.h"
#include "bkup_plan/git_index_lock.h"
#include "dm_localdb/dm_localdb.h"
#include "dm_localdb/mem_table.h"
#include "shell_utils/shell_utils.h"

namespace {

// Stored result ordinals outside 0..2 are never written by the daemon; one
// that is read counts as a failed run, so its time still blocks a re-run.
TExecResult execResultFromOrdinal(int32_t ordinal) {
  switch (ordinal) {
    case erNotExecuted:
      return erNotExecuted;
    case erSucceeded:
      return erSucceeded;
    default:
      return erFailed;
  }
}

}  // namespace

std::string TBkupPlan::ResultText() const {
  return std::string(ExecResultNames.at(last_exec_result));
}

std::string TBkupPlan::LastExecTimeText() const {
  if (last_exec_result == erNotExecuted || !IsValidDateTime(last_exec_time)) return "-";
  return FormatDateTime("yyyy-mm-dd hh:mm", last_exec_time);
}

void TBkupPlan::log(TLogLevel level, const std::string& text, const std::function<void()>& onLog) const {
  store_->AddLog(user_name, level, text, onLog);
}

void TBkupPlan::Run(const std::string& commitMessage, const std::function<void()>& onLog) {
  last_exec_time = NowLocal();
  last_exec_result = erFailed;
  log(llInfo, "开始执行自动备份计划", onLog);

  // Read afresh from the file: plans run on the worker thread, which must not
  // share the main thread's configuration object (it is freed first at exit).
  const TAppConfig config;
  const auto timeout = GitCommandTimeout(&config);
  // A lock left by an ended git would fail this run and every later one.
  const TGitIndexLockCleanup lockCleanup(bkup_path, timeout,
                                         [&](const std::string& text) { log(llWarn, text, onLog); });
  std::string output;
  if (!RunShellCommand(bkup_path, "git add . && git status", output, timeout)) {
    log(llError, "检查变动的文件失败：" + output, onLog);
    return;
  }
  if (output.find("to be committed") == std::string::npos) {
    // Nothing new, but a commit of an earlier run may never have reached the
    // server (a rejected push): the run succeeds only once the server has it.
    if (!RunShellCommand(bkup_path, "git status --porcelain=v2 --branch", output, timeout)) {
      log(llError, "检查变动的文件失败：" + output, onLog);
      return;
    }
    if (BranchStateOfStatus(output) == bsLevel) {
      log(llSucc, NothingToBackUpText, onLog);
      last_exec_result = erSucceeded;
      return;
    }
  } else {
    log(llSucc, "备份文件夹内的文件有变动", onLog);
    if (!RunShellCommand(bkup_path, "git commit -m \"" + commitMessage + "\"", output, timeout)) {
      log(llError, "把变动的文件备份到本地库失败：" + output, onLog);
      return;
    }
    log(llSucc, "把变动的文件备份到本地库完成", onLog);
  }

  if (!RunShellCommand(bkup_path, "git push", output, timeout)) {
    log(llError, "把本地备份库推送到服务器失败：" + output, onLog);
    return;
  }
  log(llSucc, "把本地备份库推送到服务器完成", onLog);
  log(llSucc, PlanDoneText, onLog);
  last_exec_result = erSucceeded;
}

bool TBkupPlan::IsDue(TDateTime now) const {
  const TDateTime planned = DateOf(now) + TimeOf(bkup_time);
  // Written so that a comparison with a NaN counts as not due.
  if (!(planned <= now)) return false;
  if (last_exec_result != erNotExecuted && !(planned > last_exec_time)) return false;
  return true;
}

bool TBkupPlan::RunIfDue() {
  return RunIfDue(NowLocal());
}

bool TBkupPlan::RunIfDue(TDateTime now) {
  if (!IsDue(now)) return false;
  Run(AutoBkupCommitMessage);
  return true;
}

TBkupPlans::TBkupPlans(const TdmLocalDB& store) : store_(&store) {
  LoadPlans();
}

void TBkupPlans::LoadPlans() {
  items_.clear();
  const std::unique_ptr<TMemTable> table = store_->PlanTable();
  store_->OpenTable(*table);
  for (table->First(); !table->Eof(); table->Next()) {
    auto plan = std::make_unique<TBkupPlan>(*store_);
    plan->user_name = table->FieldAsString("user_name");
    plan->bkup_time = TimeOf(table->FieldAsDateTime("bkup_time"));
    plan->bkup_path = table->FieldAsString("bkup_path");
    items_.push_back(std::move(plan));
  }
  table->Close();
  LoadResults();
}

void TBkupPlans::LoadResults() {
  for (const auto& plan : items_) {
    plan->last_exec_result = erNotExecuted;
    plan->last_exec_time = 0;
  }
  const std::unique_ptr<TMemTable> table = store_->ResultTable();
  store_->OpenTable(*table);
  for (table->First(); !table->Eof(); table->Next()) {
    TBkupPlan* plan = FindByUserName(table->FieldAsString("user_name"));
    if (plan == nullptr) continue;
    plan->last_exec_result = execResultFromOrdinal(table->FieldAsInteger("last_exec_result"));
    plan->last_exec_time = table->FieldAsDateTime("last_exec_time");
  }
  table->Close();
}

void TBkupPlans::SaveResults() const {
  const std::unique_ptr<TMemTable> table = store_->ResultTable();
  store_->OpenTableForUpdate(*table);
  table->Clear();
  for (const auto& plan : items_) {
    if (plan->last_exec_result == erNotExecuted) continue;
    table->AppendRecord(
        {plan->user_name, plan->last_exec_time, static_cast<int32_t>(plan->last_exec_result)});
  }
  store_->SaveAndCloseTable(*table);
}

TBkupPlan* TBkupPlans::FindByUserName(const std::string& name) {
  for (const auto& plan : items_)
    if (plan->user_name == name) return plan.get();
  return nullptr;
}
