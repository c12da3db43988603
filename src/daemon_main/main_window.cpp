#include "daemon_main/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileSystemWatcher>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QVBoxLayout>

#include "app_def/app_def.h"
#include "app_def/date_time.h"
#include "bkup_plan/auto_bkup_controller.h"
#include "bkup_plan/bkup_plan.h"
#include "bkup_plan/owner_thread_calls.h"
#include "daemon_main/app_icon.h"
#include "daemon_main/button_pictures.h"
#include "daemon_main/health_tray.h"
#include "daemon_main/log_view.h"
#include "daemon_main/plan_grid.h"
#include "daemon_main/reported_handler.h"
#include "dm_localdb/dm_localdb.h"
#include "dm_upgrader/dm_upgrader.h"
#include "main/single_instance.h"
#include "platform/file_ops.h"
#include "platform/paths.h"
#include "self_upgrade/signature.h"
#include "self_upgrade/software_library.h"
#include "self_upgrade/upgrade_check.h"
#include "window_logic/admin_option.h"
#include "window_logic/control_channel.h"
#include "window_logic/event_trace.h"
#include "window_logic/version_file.h"

namespace {

QString fromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Stops a timer for the duration of a handler and starts it again at the end,
// also when the handler fails.
class TimerPause {
 public:
  explicit TimerPause(QTimer& timer) : timer_(timer) { timer_.stop(); }
  ~TimerPause() { timer_.start(); }
  TimerPause(const TimerPause&) = delete;
  TimerPause& operator=(const TimerPause&) = delete;

 private:
  QTimer& timer_;
};

// Shows the hourglass for the whole application for its lifetime and starts
// the display timer again at the end, also when the work fails.
class BusyWork {
 public:
  explicit BusyWork(QTimer& displayTimer) : displayTimer_(displayTimer) {
    displayTimer_.stop();
    QApplication::setOverrideCursor(Qt::WaitCursor);
  }
  ~BusyWork() {
    QApplication::restoreOverrideCursor();
    displayTimer_.start();
  }
  BusyWork(const BusyWork&) = delete;
  BusyWork& operator=(const BusyWork&) = delete;

 private:
  QTimer& displayTimer_;
};

QToolButton* flatButton(QWidget* parent, const QIcon& picture, const QString& hint, QSize size) {
  auto* button = new QToolButton(parent);
  button->setAutoRaise(true);
  button->setIcon(picture);
  button->setIconSize(QSize(24, 24));
  button->setToolTip(hint);
  button->setFixedSize(size);
  return button;
}

}  // namespace

TfmMain::TfmMain(TSingleInstanceGuard* singleInstance, TdmUpgrader* upgrader, QWidget* parent)
    : QMainWindow(parent),
      singleInstance_(singleInstance),
      ownerCalls_(std::make_unique<TOwnerThreadCalls>([this] {
        QMetaObject::invokeMethod(
            this, [this] { ownerCalls_->RunPending(); }, Qt::QueuedConnection);
      })),
      dmUpgrader_(upgrader) {
  CreateComponents();
  FormCreate();
}

void TfmMain::CreateComponents() {
  setWindowIcon(AppIcon());
  QFont windowFont = font();
  windowFont.setPixelSize(16);
  setFont(windowFont);
  resize(1000, 666);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }

  auto* client = new QWidget(this);
  auto* clientLayout = new QHBoxLayout(client);
  clientLayout->setContentsMargins(0, 0, 0, 0);
  clientLayout->setSpacing(0);
  setCentralWidget(client);

  // Administrator panel at the left edge.
  pnFunctionBtns = new QFrame(client);
  pnFunctionBtns->setObjectName(QStringLiteral("pnFunctionBtns"));
  pnFunctionBtns->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  // The sheet names the buttons' font too: under a style sheet they would
  // fall back to the application font.
  pnFunctionBtns->setStyleSheet(QStringLiteral(
      "#pnFunctionBtns { background: #DBFFFF; } QToolButton, QPushButton { font-size: 16px; }"));
  pnFunctionBtns->setFixedWidth(170);
  auto* functionLayout = new QVBoxLayout(pnFunctionBtns);
  functionLayout->setContentsMargins(1, 1, 1, 1);
  SpeedButton1 = new QToolButton(pnFunctionBtns);
  SpeedButton1->setAutoRaise(true);
  SpeedButton1->setText(QStringLiteral("查看自动备份"));
  SpeedButton1->setFixedSize(168, 47);
  sbtUploadSelf = new QPushButton(QStringLiteral("上传自己"), pnFunctionBtns);
  sbtUploadSelf->setFixedSize(168, 33);
  sbtUploadSelf->hide();
  functionLayout->addWidget(SpeedButton1);
  functionLayout->addStretch(1);
  functionLayout->addWidget(sbtUploadSelf);
  pnFunctionBtns->hide();
  clientLayout->addWidget(pnFunctionBtns);

  // The one page of the page control: plans above, log below.
  auto* PageControl1 = new QStackedWidget(client);
  auto* TabSheet1 = new QWidget(PageControl1);
  PageControl1->addWidget(TabSheet1);
  clientLayout->addWidget(PageControl1, 1);
  auto* pageLayout = new QVBoxLayout(TabSheet1);
  pageLayout->setContentsMargins(0, 0, 0, 0);
  pageLayout->setSpacing(0);

  auto* Panel2 = new QFrame(TabSheet1);
  Panel2->setObjectName(QStringLiteral("Panel2"));
  Panel2->setStyleSheet(QStringLiteral("#Panel2 { background: #804000; }"));
  Panel2->setFixedHeight(42);
  auto* panelLayout = new QHBoxLayout(Panel2);
  panelLayout->setContentsMargins(1, 1, 1, 1);
  panelLayout->setSpacing(0);
  sbtExecCurrPlan = flatButton(Panel2, RunPlanPicture(), QStringLiteral("立即执行当前备份计划"), {46, 40});
  sbtRefresh = flatButton(Panel2, RefreshPicture(), QStringLiteral("刷新"), {46, 40});
  Label1 = new QLabel(QStringLiteral("查看自动备份"), Panel2);
  Label1->setAlignment(Qt::AlignCenter);
  Label1->setStyleSheet(QStringLiteral("background: #333300; color: #00FF00; font-size: 24px;"));
  panelLayout->addWidget(sbtExecCurrPlan);
  panelLayout->addWidget(Label1, 1);
  panelLayout->addWidget(sbtRefresh);
  pageLayout->addWidget(Panel2);

  sgBkupPlans = new TPlanGrid(TabSheet1);
  sgBkupPlans->setFixedHeight(220);
  pageLayout->addWidget(sgBkupPlans);

  auto* logTitle = new QWidget(TabSheet1);
  logTitle->setFixedHeight(42);
  auto* Label2 = new QLabel(QStringLiteral("备份日志"), logTitle);
  Label2->move(5, 10);
  sbtEmptyLog =
      flatButton(logTitle, style()->standardIcon(QStyle::SP_TrashIcon), QStringLiteral("清除日志"), {26, 26});
  sbtEmptyLog->move(86, 8);
  sbtEmptyLog->hide();  // nothing in this version shows it
  pageLayout->addWidget(logTitle);

  synBkupLog = new TLogView(TabSheet1);
  pageLayout->addWidget(synBkupLog, 1);

  // The status line closes the page, so it sits beside the administrator
  // panel, not under it.
  auto* statusLine = new QStatusBar(TabSheet1);
  statusLine->setSizeGripEnabled(false);
  statusLine->setFixedHeight(22);
  sbAutoBkup = new QLabel(statusLine);
  statusLine->addWidget(sbAutoBkup, 1);
  pageLayout->addWidget(statusLine);

  pmGlobal = new QMenu(this);
  MenuItem1 = pmGlobal->addAction(QStringLiteral("打开程序"));
  MenuItem2 = pmGlobal->addAction(QStringLiteral("退出程序"));
  pmPlanAction = new QMenu(this);
  MenuItem3 = pmPlanAction->addAction(style()->standardIcon(QStyle::SP_MediaPlay),
                                      QStringLiteral("立即执行当前计划"));
  sgBkupPlans->setContextMenuPolicy(Qt::CustomContextMenu);
  // Every handler below runs through Reported(): no exception may unwind
  // through the signal's Qt frames.
  connect(sgBkupPlans, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    RunReported([&] { pmPlanAction->popup(sgBkupPlans->viewport()->mapToGlobal(pos)); });
  });
  connect(MenuItem1, &QAction::triggered, this, Reported([this] { MenuItem1Click(); }));
  connect(MenuItem2, &QAction::triggered, this, Reported([this] { MenuItem2Click(); }));
  connect(MenuItem3, &QAction::triggered, this, Reported([this] { ExecCurrPlan(); }));
  connect(sbtExecCurrPlan, &QToolButton::clicked, this, Reported([this] { ExecCurrPlan(); }));
  connect(sbtRefresh, &QToolButton::clicked, this, Reported([this] { sbtRefreshClick(); }));
  connect(sbtEmptyLog, &QToolButton::clicked, this, Reported([this] { sbtEmptyLogClick(); }));
  connect(sbtUploadSelf, &QPushButton::clicked, this, Reported([this] { sbtUploadSelfClick(); }));

  tiMain = new QSystemTrayIcon(AppIcon(), this);
  tiMain->setContextMenu(pmGlobal);
  connect(tiMain, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
      RunReported([this] { tiMainClick(); });
  });
  connect(tiMain, &QSystemTrayIcon::messageClicked, this, Reported([this] { tiMainClick(); }));
  health_ = std::make_unique<THealthTray>(
      *tiMain, [this](const QString& title, const QString& text) { ShowNotification(title, text); });

  IPCS_IN = std::make_unique<TIpcServer>(*ownerCalls_);

  tmUpdateDisp.setInterval(30000);
  tmCheckSingleInstanceServerMsg.setInterval(500);
  connect(&tmUpdateDisp, &QTimer::timeout, this, Reported([this] { tmUpdateDispTimer(); }));
  connect(&tmCheckSingleInstanceServerMsg, &QTimer::timeout, this,
          Reported([this] { tmCheckSingleInstanceServerMsgTimer(); }));
}

TfmMain::~TfmMain() {
  IPCS_IN->Deactivate();  // no request may arrive while the rest goes
  tmUpdateDisp.stop();
  tmCheckSingleInstanceServerMsg.stop();
  StopAutoBkupThread();
  autoBkup_.reset();
  upgradeCheck_.reset();
  BkupPlans.reset();
  dmLocalDB.reset();
}

void TfmMain::FormCreate() {
  dmLocalDB = std::make_unique<TdmLocalDB>();
  setWindowTitle(fromUtf8(MainWindowCaption()));
  tiMain->setToolTip(fromUtf8(TrayHint()));
  // The window is never shown here: the daemon starts hidden. The icon is
  // shown also when no notification area exists yet (a logon start often
  // comes before the panel): the platform adds it when one appears.
  tiMain->show();
  synBkupLog->clearLines();

  autoBkup_ = std::make_unique<TAutoBkupController>(*dmLocalDB, *this, ownerCalls_.get());
  // An unreadable plan table is reported; the thread still starts, so the
  // same error also lands in the backup log, and the guard keeps serving.
  RunReported([this] {
    BkupPlans = std::make_unique<TBkupPlans>(*dmLocalDB);
    UpdateHealth(*BkupPlans);
  });
  StartAutoBkupThread();

  // Reported; the window goes on without the control channel.
  RunReported([this] {
    IPCS_IN->Activate(std::string(AppTitle), [this](const std::string& text) { IPCS_INMessage(text); });
  });

  std::vector<std::string> arguments;
  for (const QString& a : QCoreApplication::arguments().mid(1)) arguments.push_back(a.toStdString());
  pnFunctionBtns->setVisible(HasAdminOption(arguments));
  // Shown when the running build is newer than the library's; a library that
  // cannot be asked leaves it hidden (the upgrade check reports why).
  bool uploadVisible = false;
  try {
    uploadVisible = dmUpgrader_ != nullptr && dmUpgrader_->IsLibraryLoaded() &&
                    IsNewerVersion(BuildVersion, NewestPublishedVersion());
  } catch (const std::exception&) {
  }
  sbtUploadSelf->setVisible(uploadVisible);
  WriteVersionFile(platform::executablePath());
  if (dmUpgrader_ != nullptr) {
    upgraderLibrary_ = std::make_unique<TUpgraderLibrary>(*dmUpgrader_);
    upgradeCheck_ = std::make_unique<TUpgradeCheck>(
        DaemonUpgradeCheckEnv(*upgraderLibrary_, dmUpgrader_->Settings(), dmLocalDB->DataDir(),
                              platform::executablePath(), [this](TLogLevel level, const std::string& text) {
                                dmLocalDB->AddLog(std::string(AppTitle), level, text);
                              }));
  }

  if (singleInstance_ != nullptr && singleInstance_->isFirstInstance()) {
    tmCheckSingleInstanceServerMsg.start();
    // A request that arrives after a quiet spell is taken at once instead of
    // at the next tick.
    exchangeDirWatcher = new QFileSystemWatcher(this);
    if (exchangeDirWatcher->addPath(fromUtf8(singleInstance_->exchangeDir())))
      connect(exchangeDirWatcher, &QFileSystemWatcher::directoryChanged, this,
              Reported([this] { exchangeDirChanged(); }));
  }
  tmUpdateDisp.start();
}

void TfmMain::ShowFromOtherInstance(const std::vector<std::string>&) {
  if (!isVisible()) show();
  raise();
  activateWindow();
  TraceEvent("shown");
}

void TfmMain::StartAutoBkupThread() {
  autoBkup_->StartAutoBkupThread();
}

void TfmMain::StopAutoBkupThread() {
  if (autoBkup_) autoBkup_->StopAutoBkupThread();
}

const TAutoBkupThread* TfmMain::AutoBkupThread() const {
  return autoBkup_ ? autoBkup_->AutoBkupThread() : nullptr;
}

void TfmMain::PostNotify(int message) {
  QMetaObject::invokeMethod(this, Reported([this, message] { handleThreadMessage(message); }),
                            Qt::QueuedConnection);
}

void TfmMain::handleThreadMessage(int message) {
  switch (message) {
    case WM_AUTO_BKUP_STARTED:
      sbAutoBkup->setText(QStringLiteral("自动备份已经在后台运行"));
      break;
    case WM_AUTO_BKUP_TICK:
      sbAutoBkup->setText(fromUtf8(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", NowLocal())) +
                          QStringLiteral(" 自动备份线程检查备份计划是否开始"));
      checkHealth();
      break;
    case WM_AUTO_BKUP_PLAN_DONE:
      // Also while hidden: the grid then shows the new result when opened.
      sbtRefreshClick();
      break;
    case WM_AUTO_BKUP_STOPPED:
      sbAutoBkup->setText(QStringLiteral("自动备份已经在后台退出"));
      break;
    default:
      break;
  }
}

QString TfmMain::statusText() const {
  return sbAutoBkup->text();
}

void TfmMain::requestTermination() {
  terminationRequested_ = true;
  QCoreApplication::quit();
  close();
}

void TfmMain::closeEvent(QCloseEvent* event) {
  if (terminationRequested_) {
    tmUpdateDisp.stop();
    event->accept();
    return;
  }
  event->ignore();
  hide();
}

void TfmMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!event->spontaneous()) RunReported([this] { UpdateDisplay(nullptr); });
}

void TfmMain::tiMainClick() {
  show();
  raise();
  activateWindow();
}

void TfmMain::MenuItem1Click() {
  tiMainClick();
}

void TfmMain::MenuItem2Click() {
  requestTermination();
}

void TfmMain::tmUpdateDispTimer() {
  tmUpdateDisp.stop();
  if (isVisible()) {
    UpdateDisplay(&tmUpdateDisp);
  } else {
    CheckForUpgrade();
    if (terminationRequested_) return;  // the upgrade tool takes over
  }
  tmUpdateDisp.start();
}

std::string TfmMain::NewestPublishedVersion() {
  if (dmUpgrader_ == nullptr) return {};
  return dmUpgrader_->GetNewestVersion(ReleaseTitle(), std::string(TargetPlatform));
}

void TfmMain::CheckForUpgrade() {
  if (upgradeCheck_ && upgradeCheck_->CheckForUpgrade()) requestTermination();
}

void TfmMain::sbtUploadSelfClick() {
  if (dmUpgrader_ == nullptr) return;
  {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    struct CursorBack {
      ~CursorBack() { QApplication::restoreOverrideCursor(); }
    } cursorBack;
    const std::string program = platform::executablePath();
    dmUpgrader_->UploadSoftware(ReleaseTitle(), program, std::string(TargetPlatform),
                                std::string(BuildVersion), BuildVersionNum());
    // The signature goes with the build, so that the daemons accept it.
    const std::string signature = program + std::string(SignatureSuffix);
    if (platform::fileExists(signature))
      dmUpgrader_->UploadSoftware(ReleaseTitle() + std::string(SignatureSuffix), signature,
                                  std::string(TargetPlatform), std::string(BuildVersion), BuildVersionNum());
  }
  QMessageBox::information(this, QString(), QStringLiteral("上传完毕"));
}

void TfmMain::tmCheckSingleInstanceServerMsgTimer() {
  // Restarted also when handling a request fails: a guard that stopped
  // polling would leave every later start of the program unanswered.
  TimerPause pause(tmCheckSingleInstanceServerMsg);
  if (singleInstance_ != nullptr && singleInstance_->checkMessages()) sinceSingleInstanceRequest.start();
}

void TfmMain::exchangeDirChanged() {
  const auto quiet = [this] {
    return tmCheckSingleInstanceServerMsg.isActive() &&
           (!sinceSingleInstanceRequest.isValid() ||
            sinceSingleInstanceRequest.elapsed() >= tmCheckSingleInstanceServerMsg.interval());
  };
  if (earlyPollPending || !quiet()) return;
  // The new file is announced when it is created; give its writer a moment
  // to complete it.
  earlyPollPending = true;
  QTimer::singleShot(5, this, Reported([this, quiet] {
                       earlyPollPending = false;
                       if (quiet()) tmCheckSingleInstanceServerMsgTimer();
                     }));
}

void TfmMain::UpdateDisplay(QObject* sender) {
  const bool fromTimer = sender == &tmUpdateDisp;
  if (!fromTimer) tmUpdateDisp.stop();
  RefreshPlanGrid();
  RefreshLogView(sender);
  if (!fromTimer) tmUpdateDisp.start();
}

void TfmMain::RefreshPlanGrid() {
  try {
    // A list that could not be loaded at creation is tried again here.
    if (BkupPlans) {
      BkupPlans->LoadPlans();
    } else {
      BkupPlans = std::make_unique<TBkupPlans>(*dmLocalDB);
    }
  } catch (...) {
    sgBkupPlans->ShowPlans(nullptr);  // no row may refer to a plan that is gone
    throw;
  }
  sgBkupPlans->ShowPlans(BkupPlans.get());
  UpdateHealth(*BkupPlans);
}

void TfmMain::UpdateHealth(const TBkupPlans& plans) {
  health_->Update(plans, *dmLocalDB, NowLocal());
}

void TfmMain::checkHealth() {
  try {
    const TBkupPlans plans(*dmLocalDB);
    UpdateHealth(plans);
  } catch (const std::exception&) {
    // Once a minute, also while hidden: an unreadable table is reported by
    // the refreshes and the backup log, not by a box every minute.
  }
}

void TfmMain::ShowNotification(const QString& title, const QString& text) {
  tiMain->showMessage(title, text, QSystemTrayIcon::Warning);
}

void TfmMain::RefreshLogView(QObject*) {
  std::vector<std::string> lines;
  dmLocalDB->ReadLog(lines);
  synBkupLog->SetLines(lines);
  // At once: a manual run keeps the message loop busy.
  repaint();
}

TBkupPlan* TfmMain::GetCurrPlan() {
  const int index = sgBkupPlans->PlanIndexOfRow(sgBkupPlans->currentRow());
  if (!BkupPlans || index < 0 || index >= BkupPlans->Count()) return nullptr;
  return &BkupPlans->Items(index);
}

void TfmMain::ExecCurrPlan() {
  TBkupPlan* plan = GetCurrPlan();
  if (plan == nullptr) return;
  BusyWork busy(tmUpdateDisp);
  // A request served while the thread stops may end the program: then
  // the plan is not run.
  autoBkup_->RunPlanByHand(
      *plan, [this] { RefreshLogView(nullptr); }, [this] { return !terminationRequested_; });
}

void TfmMain::IPCS_INMessage(const std::string& text) {
  if (text.empty()) return;
  LogInfo(std::string(AppTitle), "收到IPCCLient消息: " + text);
  if (text == "req:close") {
    requestTermination();
    ConfirmRequest();
  } else if (text == "req:start_auto_bkup_thread") {
    StartAutoBkupThread();
    ConfirmRequest();
  } else if (text == "req:stop_auto_bkup_thread") {
    StopAutoBkupThread();
    ConfirmRequest();
  }
}

void TfmMain::ConfirmRequest() {
  // A confirmation that could not be delivered does not undo the request.
  const std::string failure = ReplyOK();
  if (!failure.empty()) LogError(std::string(AppTitle), "发送确认消息rsp:OK失败：" + failure);
}

bool TfmMain::isControlChannelActive() const {
  return IPCS_IN->Active();
}

void TfmMain::LogInfo(const std::string& user, const std::string& text) {
  dmLocalDB->AddLog(user, llInfo, text);
}

void TfmMain::LogError(const std::string& user, const std::string& text) {
  dmLocalDB->AddLog(user, llError, text);
}

// Here and on a finished plan the display timer stays off when the refresh
// fails, so that an unreadable store is not reported again every 30 s; the
// next refresh that works starts it again.
void TfmMain::sbtRefreshClick() {
  tmUpdateDisp.stop();
  UpdateDisplay(nullptr);
  tmUpdateDisp.start();
}

void TfmMain::sbtEmptyLogClick() {
  dmLocalDB->EmptyLog();
  synBkupLog->clearLines();
}
