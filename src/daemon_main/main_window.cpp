#include "daemon_main/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QStatusBar>
#include <QSystemTrayIcon>

#include "app_def/app_def.h"
#include "app_def/date_time.h"
#include "bkup_plan/auto_bkup_controller.h"
#include "bkup_plan/bkup_plan.h"
#include "daemon_main/app_icon.h"
#include "daemon_main/application.h"
#include "daemon_main/event_trace.h"
#include "dm_localdb/dm_localdb.h"
#include "main/single_instance.h"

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

}  // namespace

TfmMain::TfmMain(TSingleInstanceGuard* singleInstance, QWidget* parent)
    : QMainWindow(parent), singleInstance_(singleInstance) {
  setWindowIcon(AppIcon());
  resize(1000, 666);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }

  sbAutoBkup = new QLabel(this);
  statusBar()->addWidget(sbAutoBkup, 1);

  pmGlobal = new QMenu(this);
  MenuItem1 = pmGlobal->addAction(QStringLiteral("打开程序"));
  MenuItem2 = pmGlobal->addAction(QStringLiteral("退出程序"));
  connect(MenuItem1, &QAction::triggered, this, &TfmMain::MenuItem1Click);
  connect(MenuItem2, &QAction::triggered, this, &TfmMain::MenuItem2Click);

  tiMain = new QSystemTrayIcon(AppIcon(), this);
  tiMain->setContextMenu(pmGlobal);
  connect(tiMain, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) tiMainClick();
  });

  tmUpdateDisp.setInterval(30000);
  tmCheckSingleInstanceServerMsg.setInterval(500);
  connect(&tmUpdateDisp, &QTimer::timeout, this, &TfmMain::tmUpdateDispTimer);
  connect(&tmCheckSingleInstanceServerMsg, &QTimer::timeout, this,
          &TfmMain::tmCheckSingleInstanceServerMsgTimer);

  FormCreate();
}

TfmMain::~TfmMain() {
  tmUpdateDisp.stop();
  tmCheckSingleInstanceServerMsg.stop();
  StopAutoBkupThread();
  autoBkup_.reset();
  BkupPlans.reset();
  dmLocalDB.reset();
}

void TfmMain::FormCreate() {
  dmLocalDB = std::make_unique<TdmLocalDB>();
  setWindowTitle(fromUtf8(MainWindowCaption()));
  tiMain->setToolTip(fromUtf8(TrayHint()));
  // The window is never shown here: the daemon starts hidden. Without a
  // notification area it still runs, only without the icon.
  if (QSystemTrayIcon::isSystemTrayAvailable()) tiMain->show();

  autoBkup_ = std::make_unique<TAutoBkupController>(*dmLocalDB, *this);
  try {
    BkupPlans = std::make_unique<TBkupPlans>(*dmLocalDB);
  } catch (const std::exception& e) {
    // An unreadable plan table is reported; the thread still starts, so the
    // same error also lands in the backup log, and the guard keeps serving.
    TApplication::ShowException(QString::fromUtf8(e.what()));
  }
  StartAutoBkupThread();

  if (singleInstance_ != nullptr && singleInstance_->isFirstInstance()) {
    tmCheckSingleInstanceServerMsg.start();
    // A request that arrives after a quiet spell is taken at once instead of
    // at the next tick.
    exchangeDirWatcher = new QFileSystemWatcher(this);
    if (exchangeDirWatcher->addPath(fromUtf8(singleInstance_->exchangeDir())))
      connect(exchangeDirWatcher, &QFileSystemWatcher::directoryChanged, this, &TfmMain::exchangeDirChanged);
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
  QMetaObject::invokeMethod(
      this, [this, message] { handleThreadMessage(message); }, Qt::QueuedConnection);
}

void TfmMain::handleThreadMessage(int message) {
  switch (message) {
    case WM_AUTO_BKUP_STARTED:
      sbAutoBkup->setText(QStringLiteral("自动备份已经在后台运行"));
      break;
    case WM_AUTO_BKUP_TICK:
      sbAutoBkup->setText(fromUtf8(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", NowLocal())) +
                          QStringLiteral(" 自动备份线程检查备份计划是否开始"));
      break;
    case WM_AUTO_BKUP_PLAN_DONE: {
      TimerPause pause(tmUpdateDisp);
      UpdateDisplay(nullptr);
      break;
    }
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
  if (!event->spontaneous()) UpdateDisplay(nullptr);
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
  if (isVisible()) UpdateDisplay(&tmUpdateDisp);
  tmUpdateDisp.start();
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
  QTimer::singleShot(5, this, [this, quiet] {
    earlyPollPending = false;
    if (quiet()) tmCheckSingleInstanceServerMsgTimer();
  });
}

void TfmMain::UpdateDisplay(QObject* sender) {
  const bool fromTimer = sender == &tmUpdateDisp;
  if (!fromTimer) tmUpdateDisp.stop();
  // Grid and log view are refilled here.
  if (!fromTimer) tmUpdateDisp.start();
}
