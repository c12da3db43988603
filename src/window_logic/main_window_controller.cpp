#include "window_logic/main_window_controller.h"

#include <utility>

#include "app_def/app_def.h"
#include "app_def/date_time.h"
#include "bkup_plan/auto_bkup_controller.h"
#include "bkup_plan/auto_bkup_thread.h"
#include "bkup_plan/bkup_plan.h"
#include "bkup_plan/owner_thread_calls.h"
#include "dm_localdb/dm_localdb.h"
#include "dm_upgrader/dm_upgrader.h"
#include "dm_upgrader/sql_connection.h"
#include "fleet_report/fleet_health_watch.h"
#include "fleet_report/fleet_reporter.h"
#include "platform/file_ops.h"
#include "platform/paths.h"
#include "self_upgrade/pending_upgrade.h"
#include "self_upgrade/publish_build.h"
#include "self_upgrade/software_library.h"
#include "self_upgrade/upgrade_check.h"
#include "shell_utils/shell_utils.h"
#include "single_instance/single_instance.h"
#include "window_logic/admin_option.h"
#include "window_logic/error_text.h"
#include "window_logic/event_trace.h"
#include "window_logic/fleet_line.h"
#include "window_logic/ipc_server.h"
#include "window_logic/log_lines.h"
#include "window_logic/manual_plan_run.h"
#include "window_logic/plan_rows.h"
#include "window_logic/single_instance_poller.h"
#include "window_logic/tray_health.h"
#include "window_logic/version_file.h"

namespace {

constexpr std::chrono::milliseconds kDisplayInterval(30000);
// At the session's end: the time a plan in progress gets to finish by
// itself, then the time its ended git commands get to be gone. Windows
// shows the block reason meanwhile; the sum stays within what it waits for
// a program before it offers to end it.
constexpr std::chrono::milliseconds kSessionEndGrace(2000);
constexpr std::chrono::milliseconds kSessionEndKillBound(3000);

TMainWindowSettings withDefaults(TMainWindowSettings settings) {
  if (settings.controlServerId.empty()) settings.controlServerId = std::string(AppTitle);
  if (settings.executablePath.empty()) settings.executablePath = platform::executablePath();
  return settings;
}

}  // namespace

// The backup thread's messages, posted to the window's thread.
class TMainWindowController::ThreadMessages : public INotifyTarget {
 public:
  explicit ThreadMessages(TMainWindowController& owner) : owner_(owner) {}
  void PostNotify(int message) override {
    owner_.post([&owner = owner_, message] { owner.onThreadMessage(message); });
  }

 private:
  TMainWindowController& owner_;
};

TMainWindowController::TMainWindowController(IMainView& view, IWindowThread& thread,
                                             TSingleInstanceGuard* guard, TdmUpgrader* upgrader,
                                             std::vector<std::string> arguments, TMainWindowSettings settings)
    : view_(view),
      thread_(thread),
      guard_(guard),
      upgrader_(upgrader),
      arguments_(std::move(arguments)),
      settings_(withDefaults(std::move(settings))),
      // The control channel's thread wakes this thread through a posted call.
      ownerCalls_(
          std::make_unique<TOwnerThreadCalls>([this] { post([this] { ownerCalls_->RunPending(); }); })),
      store_(settings_.dataDir.empty() ? std::make_unique<TdmLocalDB>()
                                       : std::make_unique<TdmLocalDB>(settings_.dataDir)),
      health_(std::make_unique<TTrayHealth>()),
      threadMessages_(std::make_unique<ThreadMessages>(*this)),
      upgraderLibrary_(settings_.library == nullptr && upgrader_ != nullptr
                           ? std::make_unique<TUpgraderLibrary>(*upgrader_)
                           : nullptr),
      library_(settings_.library != nullptr ? settings_.library : upgraderLibrary_.get()),
      autoBkup_(settings_.backupClock != nullptr
                    ? std::make_unique<TAutoBkupController>(*store_, *threadMessages_, *settings_.backupClock,
                                                            ownerCalls_.get())
                    : std::make_unique<TAutoBkupController>(*store_, *threadMessages_, ownerCalls_.get())),
      displayTimer_(
          thread_.CreateTimer(kDisplayInterval, [this] { reported([this] { onDisplayTimer(); }); })),
      singleInstance_(std::make_unique<TSingleInstancePoller>(
          thread_, guard_, [this](const std::function<void()>& handler) { reported(handler); })),
      ipcServer_(std::make_unique<TIpcServer>(*ownerCalls_)) {
  // A stop of the backup thread waits for the plan in progress: the window
  // goes on answering meanwhile (its menu, the system's questions at logoff).
  ownerCalls_->SetEventLoop([this](const std::function<bool()>& done) { thread_.RunUntil(done); });

  view_.SetCaption(MainWindowCaption());
  view_.SetTrayHint(TrayHint());
  // The window is never shown here: the daemon starts hidden. The icon is
  // shown also when no notification area exists yet (a logon start often
  // comes before the panel): the view adds it when one appears.
  view_.ShowTrayIcon();
  view_.ClearLog();

  // An unreadable plan table is reported; the thread still starts, so the
  // same error also lands in the backup log, and the guard keeps serving.
  reported([this] {
    plans_ = std::make_unique<TBkupPlans>(*store_);
    health_->Update(*plans_, *store_, NowLocal(), view_);
  });
  StartAutoBkupThread();

  // Reported; the window goes on without the control channel.
  reported([this] {
    ipcServer_->Activate(
        settings_.controlServerId, [this](const std::string& text) { HandleControlRequest(text); },
        settings_.channelDir);
  });

  view_.SetAdminPanelVisible(HasAdminOption(arguments_));
  if (library_ != nullptr) {
    TUpgradeCheckEnv env = DaemonUpgradeCheckEnv(
        *library_, upgrader_ != nullptr ? upgrader_->Settings() : SoftwareLibSettings(), store_->DataDir(),
        settings_.executablePath, [this](TLogLevel level, const std::string& text) {
          store_->AddLog(std::string(AppTitle), level, text);
        });
    env.backupIdle = [this] { return !planInProgress(); };
    upgradeCheck_ = std::make_unique<TUpgradeCheck>(std::move(env));
  }
  view_.SetUploadVisible(uploadWanted());
  // This build holds the lock: an upgrade to it has come up.
  if (ConfirmPendingUpgrade(store_->DataDir(), settings_.executablePath, std::string(BuildVersion)) ==
      TPendingOnStart::Confirmed)
    reported([this] { LogInfo("已升级到版本" + std::string(BuildVersion)); });
  WriteVersionFile(settings_.executablePath);
  startFleetReporter();
  singleInstance_->Start();
  displayTimer_->Start();
}

TMainWindowController::~TMainWindowController() = default;

void TMainWindowController::reported(const std::function<void()>& handler) {
  try {
    handler();
  } catch (...) {
    view_.ShowError(CurrentExceptionText());
  }
}

void TMainWindowController::post(std::function<void()> call) {
  thread_.Post([this, alive = alive_, call = std::move(call)] {
    if (*alive) reported(call);
  });
}

void TMainWindowController::showWindow() {
  view_.ShowAndActivate();
}

void TMainWindowController::OnTrayIconClicked() {
  reported([this] { showWindow(); });
}

void TMainWindowController::OnOpenClicked() {
  reported([this] { showWindow(); });
}

void TMainWindowController::OnExitClicked() {
  reported([this] { RequestTermination(); });
}

void TMainWindowController::OnShown() {
  reported([this] { updateDisplay(false); });
}

bool TMainWindowController::OnCloseRequested() {
  if (terminationRequested_) {
    displayTimer_->Stop();
    return true;
  }
  reported([this] { view_.Hide(); });
  return false;
}

void TMainWindowController::RequestTermination() {
  terminationRequested_ = true;
  displayTimer_->Stop();
  view_.Hide();
  view_.EndMessageLoop();
}

bool TMainWindowController::TerminationRequested() const {
  return terminationRequested_;
}

bool TMainWindowController::planInProgress() const {
  const TAutoBkupThread* thread = AutoBkupThread();
  return manualRun_.Active() || (thread != nullptr && thread->Busy());
}

std::string TMainWindowController::SessionEndBlockReason() const {
  return planInProgress() ? "正在备份…" : "";
}

bool TMainWindowController::runUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // Looks again now and then, since nothing may post when the bound passes.
  const std::unique_ptr<IWindowTimer> look = thread_.CreateTimer(std::chrono::milliseconds(50), [] {});
  look->Start();
  thread_.RunUntil([&] { return done() || std::chrono::steady_clock::now() >= deadline; });
  return done();
}

void TMainWindowController::EndSession() {
  RequestTermination();
  autoBkup_->RequestStop();
  const auto idle = [this] {
    const TAutoBkupThread* thread = AutoBkupThread();
    return !manualRun_.Active() && (thread == nullptr || thread->Finished());
  };
  if (!runUntil(idle, kSessionEndGrace)) {
    EndShellCommands();
    runUntil(idle, kSessionEndKillBound);
  }
  const TAutoBkupThread* thread = AutoBkupThread();
  if (thread != nullptr && thread->Finished()) autoBkup_->StopAutoBkupThread();  // ended: no wait
  if (guard_ != nullptr) guard_->Release();
}

void TMainWindowController::ShowFromOtherInstance(const std::vector<std::string>& items) {
  // Item 0 is the program. A start with the administrator option opens the
  // panel; one without leaves it as it is.
  if (items.size() > 1 && HasAdminOption(std::vector<std::string>(items.begin() + 1, items.end())))
    view_.SetAdminPanelVisible(true);
  showWindow();
  TraceEvent("shown");
}

void TMainWindowController::StartAutoBkupThread() {
  if (!manualRun_.TakeThreadRequest(true)) autoBkup_->StartAutoBkupThread();
}

void TMainWindowController::StopAutoBkupThread() {
  if (!manualRun_.TakeThreadRequest(false)) autoBkup_->StopAutoBkupThread();
}

const TAutoBkupThread* TMainWindowController::AutoBkupThread() const {
  return autoBkup_->AutoBkupThread();
}

void TMainWindowController::onThreadMessage(int message) {
  switch (message) {
    case WM_AUTO_BKUP_STARTED:
      view_.SetStatusText("自动备份已经在后台运行");
      break;
    case WM_AUTO_BKUP_TICK:
      view_.SetStatusText(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", NowLocal()) +
                          " 自动备份线程检查备份计划是否开始");
      checkHealth();
      break;
    case WM_AUTO_BKUP_PLAN_DONE:
      if (fleetReporter_) fleetReporter_->Request();
      // Also while hidden: the grid then shows the new result when opened.
      updateDisplay(false);
      break;
    case WM_AUTO_BKUP_STOPPED:
      view_.SetStatusText("自动备份已经在后台退出");
      break;
    default:
      break;
  }
}

void TMainWindowController::onDisplayTimer() {
  displayTimer_->Stop();
  if (view_.IsShown()) {
    updateDisplay(true);
  } else {
    checkForUpgrade();
    if (terminationRequested_) return;  // the upgrade tool takes over
  }
  startDisplayTimer();
}

void TMainWindowController::startDisplayTimer() {
  // A manual run shows its log lines itself and starts the timer at its end.
  if (!manualRun_.Active() && !terminationRequested_) displayTimer_->Start();
}

// Here and on a finished plan the display timer stays off when the refresh
// fails, so that an unreadable store is not reported again every 30 s; the
// next refresh that works starts it again.
void TMainWindowController::updateDisplay(bool fromTimer) {
  if (!fromTimer) displayTimer_->Stop();
  refreshPlanGrid();
  refreshLog();
  if (!fromTimer) startDisplayTimer();
}

void TMainWindowController::OnRefreshClicked() {
  reported([this] { updateDisplay(false); });
}

void TMainWindowController::refreshPlanGrid() {
  try {
    // A list that could not be loaded at creation is tried again here.
    if (plans_) {
      plans_->LoadPlans();
    } else {
      plans_ = std::make_unique<TBkupPlans>(*store_);
    }
  } catch (...) {
    view_.ShowPlans(PlanRows(nullptr));  // no row may refer to a plan that is gone
    throw;
  }
  const THealthReport health = CheckPlansHealth(*plans_, NowLocal());
  view_.ShowPlans(PlanRows(plans_.get(), &health));
  health_->Update(*plans_, health, *store_, view_);
  noteHealth(*plans_);
}

void TMainWindowController::refreshLog() {
  std::vector<std::string> lines;
  store_->ReadLog(lines);
  view_.ShowLog(LogLines(std::move(lines)));
}

void TMainWindowController::checkHealth() {
  try {
    const TBkupPlans plans(*store_);
    health_->Update(plans, *store_, NowLocal(), view_);
    noteHealth(plans);
  } catch (const std::exception&) {
    // Once a minute, also while hidden: an unreadable table is reported by
    // the refreshes and the backup log, not by a box every minute.
  }
}

void TMainWindowController::startFleetReporter() {
  if (upgrader_ == nullptr || !upgrader_->IsLibraryLoaded()) return;
  const SoftwareLibSettings& settings = upgrader_->Settings();
  if (!settings.HasServer() || !settings.fleetReport) return;
  fleetHealth_ = std::make_unique<TFleetHealthWatch>();
  TFleetReporterEnv env;
  env.store = store_.get();
  env.connect = [upgrader = upgrader_] { return upgrader->OpenConnection(); };
  env.identity = OwnFleetIdentity();
  env.log = [store = store_.get()](TLogLevel level, const std::string& text) {
    store->AddLog(std::string(AppTitle), level, text);
  };
  if (HasAdminOption(arguments_))
    env.fleetProblems = [this](int problems) {
      post([this, problems] { view_.SetFleetLine(FleetLine(problems)); });
    };
  env.draw = DrawUniform;
  fleetReporter_ = std::make_unique<TFleetReporterThread>(std::move(env));
}

void TMainWindowController::noteHealth(const TBkupPlans& plans) {
  if (fleetHealth_ && fleetHealth_->Changed(plans, CheckPlansHealth(plans, NowLocal())) && fleetReporter_)
    fleetReporter_->Request();
}

TBkupPlan* TMainWindowController::currentPlan() {
  const int index = view_.CurrentPlanIndex();
  if (!plans_ || index < 0 || index >= plans_->Count()) return nullptr;
  return &plans_->Items(index);
}

void TMainWindowController::setBusy(bool busy) {
  busyCount_ += busy ? 1 : -1;
  if (busyCount_ == (busy ? 1 : 0)) view_.SetBusy(busy);
}

void TMainWindowController::OnRunPlanClicked() {
  reported([this] {
    if (manualRun_.Active()) return;  // a click while the run goes on
    const TBkupPlan* plan = currentPlan();
    if (plan == nullptr) return;
    const TBkupPlan copy = *plan;
    // From here on requests to start or stop the backup thread only choose
    // whether it runs after the run, also those served while it stops.
    manualRun_.Begin();
    displayTimer_->Stop();
    setBusy(true);
    view_.SetManualRunEnabled(false);
    try {
      autoBkup_->StopAutoBkupThread();
      // A request served while the thread stopped may have ended the
      // program: then the plan is not run.
      if (terminationRequested_) {
        manualRunEnded(nullptr);
        return;
      }
      manualRun_.Hold(std::make_unique<TManualPlanRun>(
          copy, TAutoBkupController::ManualRunCommitMessage(), [this] { post([this] { refreshLog(); }); },
          [this](std::exception_ptr error) { post([this, error] { manualRunEnded(error); }); }));
    } catch (...) {
      manualRunEnded(nullptr);
      throw;
    }
  });
}

void TMainWindowController::manualRunEnded(std::exception_ptr error) {
  const bool threadWanted = manualRun_.End();
  setBusy(false);
  view_.SetManualRunEnabled(true);
  // Started again in every case, unless the program ends or a request
  // stopped it meanwhile; an error of the run is shown after the restart.
  if (!terminationRequested_ && threadWanted) autoBkup_->StartAutoBkupThread();
  startDisplayTimer();
  if (error) std::rethrow_exception(error);
}

void TMainWindowController::OnEmptyLogClicked() {
  reported([this] {
    store_->EmptyLog();
    view_.ClearLog();
  });
}

bool TMainWindowController::uploadWanted() {
  // Only a loaded client library is asked, and only when a server is set
  // (a daemon without one has nothing to publish to; an unsafe settings file
  // is reported by the upgrade check). One that cannot be asked leaves the
  // button hidden, and the upgrade check has logged why.
  if (library_ == nullptr || !library_->IsLibraryLoaded()) return false;
  if (upgrader_ != nullptr && !upgrader_->Settings().HasServer()) return false;
  const std::optional<std::string> newest = upgradeCheck_->NewestPublishedVersion();
  return newest && IsNewerVersion(BuildVersion, *newest);
}

void TMainWindowController::checkForUpgrade() {
  if (upgradeCheck_ && upgradeCheck_->CheckForUpgrade()) RequestTermination();
}

void TMainWindowController::OnUploadClicked() {
  reported([this] {
    if (library_ == nullptr) return;
    {
      setBusy(true);
      struct NotBusy {
        TMainWindowController& owner;
        ~NotBusy() { owner.setBusy(false); }
      } notBusy{*this};
      // The manifest beside the program goes with it, so that the daemons
      // accept the build; its version number is the one it was signed with.
      PublishBuild(*library_, ReleaseTitle(), settings_.executablePath, std::string(TargetPlatform),
                   std::string(BuildVersion), std::nullopt);
    }
    view_.ShowInformation("上传完毕");
  });
}

void TMainWindowController::HandleControlRequest(const std::string& text) {
  if (text.empty()) return;
  LogInfo("收到IPCCLient消息: " + text);
  if (text == "req:close") {
    RequestTermination();
    confirmRequest();
  } else if (text == "req:start_auto_bkup_thread") {
    StartAutoBkupThread();
    confirmRequest();
  } else if (text == "req:stop_auto_bkup_thread") {
    StopAutoBkupThread();
    confirmRequest();
  }
}

void TMainWindowController::confirmRequest() {
  // A confirmation that could not be delivered does not undo the request.
  const std::string failure = ReplyOK(settings_.channelDir, settings_.replyServerId);
  if (!failure.empty()) LogError("发送确认消息rsp:OK失败：" + failure);
}

bool TMainWindowController::IsControlChannelActive() const {
  return ipcServer_->Active();
}

void TMainWindowController::LogInfo(const std::string& text) {
  store_->AddLog(std::string(AppTitle), llInfo, text);
}

void TMainWindowController::LogError(const std::string& text) {
  store_->AddLog(std::string(AppTitle), llError, text);
}
