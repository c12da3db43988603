#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "bkup_plan/notify_target.h"

class QAction;
class QFileSystemWatcher;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QSystemTrayIcon;
class QToolButton;
class TAutoBkupController;
class TAutoBkupThread;
class TBkupPlan;
class TBkupPlans;
class TIpcServer;
class TdmLocalDB;
class THealthTray;
class TdmUpgrader;
class TUpgradeCheck;
class TUpgraderLibrary;
class TLogView;
class TOwnerThreadCalls;
class TPlanGrid;
class TSingleInstanceGuard;

// The daemon's only window. It starts hidden; the notification-area icon
// opens it, closing it only hides it, and the program ends through
// requestTermination() ("退出程序", or a termination request of the system).
// It shows the backup plans with their last stored result, the coloured
// backup log and the state of the backup thread, and runs the current plan
// by hand.
//
// Run-time objects that are not widgets are owned through std::unique_ptr
// members and freed in the destructor in reverse order of creation. Worker
// threads reach the window only through PostNotify().
class TfmMain : public QMainWindow, public INotifyTarget {
  Q_OBJECT

 public:
  // singleInstance: the guard whose requests the window's 500 ms timer
  // serves; nullptr runs the window without it. upgrader: the software
  // library's client, owned by the caller and outliving the window; nullptr
  // runs the window without the library (no upload, no upgrade).
  explicit TfmMain(TSingleInstanceGuard* singleInstance, TdmUpgrader* upgrader = nullptr,
                   QWidget* parent = nullptr);
  ~TfmMain() override;

  // The reaction to a second start: show the window if hidden, then bring it
  // to the front. The items are not used.
  void ShowFromOtherInstance(const std::vector<std::string>& items);

  // Callable from any thread: queues a worker-thread message for the main thread.
  void PostNotify(int message) override;

  // Starts the automatic backup thread unless one is held; stops and frees
  // the one held (waiting for a plan in progress).
  void StartAutoBkupThread();
  void StopAutoBkupThread();
  const TAutoBkupThread* AutoBkupThread() const;

  // Refreshes grid and log view; the display timer's period starts anew
  // unless sender is that timer.
  void UpdateDisplay(QObject* sender);
  void RefreshPlanGrid();
  void RefreshLogView(QObject* sender);
  // The plan of the grid's current row, or nullptr.
  TBkupPlan* GetCurrPlan();
  // Runs the current plan at once, with the backup thread stopped around it.
  void ExecCurrPlan();

  // A request of the control channel, on the main thread: logged when not
  // empty; "req:close", "req:start_auto_bkup_thread" and
  // "req:stop_auto_bkup_thread" are carried out and confirmed.
  void IPCS_INMessage(const std::string& text);
  bool isControlChannelActive() const;

  // Log records under user through the local store.
  void LogInfo(const std::string& user, const std::string& text);
  void LogError(const std::string& user, const std::string& text);

  // The software library's newest version of this program ("" without
  // library or row); throws when the library cannot be asked.
  std::string NewestPublishedVersion();
  // While hidden: looks for a newer build and hands it to the upgrade tool,
  // then ends the program. Never throws.
  void CheckForUpgrade();
  // Publishes the running build (and its signature beside it) into the library.
  void sbtUploadSelfClick();

  // Requests termination of the application, then closes the window.
  void requestTermination();
  bool terminationRequested() const { return terminationRequested_; }

  // For tests and the start-up code.
  QSystemTrayIcon* trayIcon() const { return tiMain; }
  QMenu* trayMenu() const { return pmGlobal; }
  QMenu* planMenu() const { return pmPlanAction; }
  TPlanGrid* planGrid() const { return sgBkupPlans; }
  TLogView* logView() const { return synBkupLog; }
  QFrame* adminPanel() const { return pnFunctionBtns; }
  QToolButton* execButton() const { return sbtExecCurrPlan; }
  QToolButton* refreshButton() const { return sbtRefresh; }
  QPushButton* uploadButton() const { return sbtUploadSelf; }
  QString statusText() const;
  bool isPollingSingleInstance() const { return tmCheckSingleInstanceServerMsg.isActive(); }
  bool isDisplayTimerActive() const { return tmUpdateDisp.isActive(); }

 protected:
  // Tells the user about a failed backup run: a bubble of the notification
  // area, whose click opens the window.
  virtual void ShowNotification(const QString& title, const QString& text);
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void CreateComponents();
  void FormCreate();
  void tiMainClick();
  void MenuItem1Click();
  void MenuItem2Click();
  void sbtRefreshClick();
  void sbtEmptyLogClick();
  void tmUpdateDispTimer();
  void tmCheckSingleInstanceServerMsgTimer();
  void exchangeDirChanged();
  void handleThreadMessage(int message);
  // "rsp:OK" to the companion program; a failure is logged.
  void ConfirmRequest();
  // The tray icon's health and the failure bubbles, from plans or from a
  // list loaded for the purpose (each minute tick, also while hidden).
  void UpdateHealth(const TBkupPlans& plans);
  void checkHealth();

  TSingleInstanceGuard* singleInstance_;
  bool terminationRequested_ = false;

  // What other threads (the control channel's) run on this thread; also
  // served while a stop waits for the backup thread. Outlives what uses it.
  std::unique_ptr<TOwnerThreadCalls> ownerCalls_;

  // Freed in the destructor in reverse order: the thread first, then the
  // plans, then the store they all use.
  std::unique_ptr<TdmLocalDB> dmLocalDB;
  std::unique_ptr<TBkupPlans> BkupPlans;
  std::unique_ptr<TAutoBkupController> autoBkup_;
  std::unique_ptr<THealthTray> health_;
  TdmUpgrader* dmUpgrader_;
  std::unique_ptr<TUpgraderLibrary> upgraderLibrary_;
  std::unique_ptr<TUpgradeCheck> upgradeCheck_;

  QFrame* pnFunctionBtns = nullptr;
  QToolButton* SpeedButton1 = nullptr;
  QPushButton* sbtUploadSelf = nullptr;
  QToolButton* sbtExecCurrPlan = nullptr;
  QToolButton* sbtRefresh = nullptr;
  QLabel* Label1 = nullptr;
  TPlanGrid* sgBkupPlans = nullptr;
  QToolButton* sbtEmptyLog = nullptr;
  TLogView* synBkupLog = nullptr;
  QSystemTrayIcon* tiMain = nullptr;
  QMenu* pmGlobal = nullptr;
  QAction* MenuItem1 = nullptr;
  QAction* MenuItem2 = nullptr;
  QMenu* pmPlanAction = nullptr;
  QAction* MenuItem3 = nullptr;
  QLabel* sbAutoBkup = nullptr;
  std::unique_ptr<TIpcServer> IPCS_IN;
  QTimer tmUpdateDisp;
  QTimer tmCheckSingleInstanceServerMsg;
  // Started whenever the guard handled a request. A change in the exchange
  // directory polls early when 500 ms have passed since, so requests stay
  // at least 500 ms apart.
  QElapsedTimer sinceSingleInstanceRequest;
  QFileSystemWatcher* exchangeDirWatcher = nullptr;
  bool earlyPollPending = false;
};
