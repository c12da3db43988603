#pragma once

#include <QMainWindow>
#include <QString>
#include <string>
#include <vector>

#include "window_logic/main_view.h"

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QSystemTrayIcon;
class QToolButton;
class TLogView;
class TMainWindowController;
class TPlanGrid;

// The daemon's only window in Qt Widgets: a view of TMainWindowController.
// It draws what the controller hands it (plan rows, coloured log lines,
// the status line, the notification-area icon and its bubbles) and forwards
// every click, the close box and its own showing to the controller; it
// decides nothing itself.
class TQtMainWindow : public QMainWindow, public IMainView {
  Q_OBJECT

 public:
  explicit TQtMainWindow(QWidget* parent = nullptr);
  ~TQtMainWindow() override;

  // The controller the user's actions go to; nullptr while there is none
  // (the window then closes when asked).
  void Connect(TMainWindowController* controller) { controller_ = controller; }

  // IMainView.
  void SetCaption(const std::string& caption) override;
  void ShowAndActivate() override;
  void Hide() override;
  bool IsShown() const override;
  void SetAdminPanelVisible(bool visible) override;
  void SetUploadVisible(bool visible) override;
  void SetFleetLine(const std::string& text) override;
  void SetManualRunEnabled(bool enabled) override;
  void SetBusy(bool busy) override;
  void ShowPlans(const std::vector<TPlanRow>& rows) override;
  int CurrentPlanIndex() const override;
  void ShowLog(const std::vector<TLogLine>& lines) override;
  void ClearLog() override;
  void SetStatusText(const std::string& text) override;
  void SetTrayHint(const std::string& hint) override;
  void ShowTrayIcon() override;
  void SetTrayHealth(THealthState overall) override;
  void ShowNotification(const std::string& title, const std::string& text) override;
  void ShowInformation(const std::string& text) override;
  void ShowError(const std::string& text) override;
  void EndMessageLoop() override;

  // For tests and the screenshot script.
  QSystemTrayIcon* trayIcon() const { return trayIcon_; }
  QMenu* trayMenu() const { return trayMenu_; }
  QMenu* planMenu() const { return planMenu_; }
  TPlanGrid* planGrid() const { return planGrid_; }
  TLogView* logView() const { return logView_; }
  QFrame* adminPanel() const { return adminPanel_; }
  QToolButton* runPlanButton() const { return runPlanButton_; }
  QToolButton* refreshButton() const { return refreshButton_; }
  QToolButton* viewBackupsButton() const { return viewBackupsButton_; }
  QPushButton* uploadButton() const { return uploadButton_; }
  QLabel* fleetLabel() const { return fleetLabel_; }
  QString statusText() const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void createWidgets();
  // Runs action on the controller, when there is one.
  template <class Action>
  void forward(Action action) {
    if (controller_ != nullptr) action(*controller_);
  }

  TMainWindowController* controller_ = nullptr;
  bool busy_ = false;

  QFrame* adminPanel_ = nullptr;
  QToolButton* viewBackupsButton_ = nullptr;  // the panel's one page, always chosen
  QPushButton* uploadButton_ = nullptr;
  QLabel* fleetLabel_ = nullptr;  // the fleet's problems; hidden without a line
  QToolButton* runPlanButton_ = nullptr;
  QToolButton* refreshButton_ = nullptr;
  QLabel* pageTitle_ = nullptr;
  TPlanGrid* planGrid_ = nullptr;
  QToolButton* emptyLogButton_ = nullptr;
  TLogView* logView_ = nullptr;
  QLabel* statusLabel_ = nullptr;
  QSystemTrayIcon* trayIcon_ = nullptr;
  QMenu* trayMenu_ = nullptr;
  QAction* openAction_ = nullptr;
  QAction* exitAction_ = nullptr;
  QMenu* planMenu_ = nullptr;
  QAction* runPlanAction_ = nullptr;
};
