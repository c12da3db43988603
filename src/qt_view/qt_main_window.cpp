/*
 * Builds the daemon's window and tray icon once, in the constructor, and then relays in both
 * directions. User actions go from Qt signals through forward() to the controller and are dropped
 * while none is connected. The controller answers through the setters, which decode UTF-8 text and
 * hand it to the widget concerned. Those setters use the widget pointers unchecked, relying on
 * createWidgets() having filled them. Apart from the widgets and the controller pointer, the only
 * state is busy_, which pairs setting the wait cursor with restoring it.
 */
#include "qt_view/qt_main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QVBoxLayout>

#include "qt_view/app_icon.h"
#include "qt_view/application.h"
#include "qt_view/button_pictures.h"
#include "qt_view/health_icon.h"
#include "qt_view/log_view.h"
#include "qt_view/plan_grid.h"
#include "qt_view/qt_colour.h"
#include "window_logic/main_window_controller.h"
#include "window_logic/window_layout.h"
#include "window_logic/window_texts.h"

namespace {

constexpr QSize kPictureButton(window_layout::PictureButtonWidth, window_layout::PictureButtonHeight);

QString fromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The parent owns the button. The size is the outer one; the picture inside stays 24 by 24
// whatever the size.
QToolButton* flatButton(QWidget* parent, const QIcon& picture, const QString& hint, QSize size) {
  auto* button = new QToolButton(parent);
  button->setAutoRaise(true);
  button->setIcon(picture);
  button->setIconSize(QSize(24, 24));
  button->setToolTip(hint);
  button->setAccessibleName(hint);  // a picture button's name for screen readers
  button->setFixedSize(size);
  return button;
}

}  // namespace

TQtMainWindow::TQtMainWindow(QWidget* parent) : QMainWindow(parent) {
  createWidgets();
}

// The override cursor belongs to the application, not to this window: without the restore, a
// window destroyed while busy would leave the wait cursor behind.
TQtMainWindow::~TQtMainWindow() {
  if (busy_) QApplication::restoreOverrideCursor();
}

// Called once, by the constructor. Each widget, menu and action gets a Qt parent that deletes it,
// so the member pointers own nothing. The connections come after the widgets they name, because
// connect() needs the finished objects.
void TQtMainWindow::createWidgets() {
  setWindowIcon(AppIcon());
  QFont windowFont = font();
  windowFont.setPixelSize(16);
  setFont(windowFont);
  resize(1000, 666);
  // Centres the window on the usable screen area, so the size must be set before. With an area of
  // 1920 by 1040 at the origin, the centre is (959, 519) and the window's top left becomes (460,
  // 187). Without a primary screen the position is left to the platform.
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
  adminPanel_ = new QFrame(client);
  // The #adminPanel selector in the sheet below finds the panel by this name; change both together
  // or the background is lost.
  adminPanel_->setObjectName(QStringLiteral("adminPanel"));
  adminPanel_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  // The sheet names the buttons' font too: under a style sheet they would
  // fall back to the application font.
  adminPanel_->setStyleSheet(
      QStringLiteral("#adminPanel { background: %1; } QToolButton, QPushButton { font-size: 16px; }")
          .arg(QtColour(window_colours::AdminPanel).name()));
  adminPanel_->setFixedWidth(window_layout::AdminPanelWidth);
  auto* adminLayout = new QVBoxLayout(adminPanel_);
  adminLayout->setContentsMargins(1, 1, 1, 1);
  viewBackupsButton_ = new QToolButton(adminPanel_);
  viewBackupsButton_->setAutoRaise(true);
  viewBackupsButton_->setText(fromUtf8(window_texts::ViewBackups));
  viewBackupsButton_->setFixedSize(window_layout::AdminButtonWidth, window_layout::ViewBackupsHeight);
  uploadButton_ = new QPushButton(fromUtf8(window_texts::Upload), adminPanel_);
  uploadButton_->setFixedSize(window_layout::AdminButtonWidth, window_layout::UploadHeight);
  // Hidden explicitly, so showing the panel does not bring it up; SetUploadVisible() does.
  uploadButton_->hide();
  fleetLabel_ = new QLabel(adminPanel_);
  fleetLabel_->setWordWrap(true);
  fleetLabel_->setContentsMargins(6, 6, 6, 6);
  fleetLabel_->hide();
  adminLayout->addWidget(viewBackupsButton_);
  adminLayout->addWidget(fleetLabel_);
  // The stretch takes the spare height, which keeps the upload button at the bottom edge.
  adminLayout->addStretch(1);
  adminLayout->addWidget(uploadButton_);
  // A hidden panel takes no room in the layout, so the page then fills the window's whole width.
  adminPanel_->hide();
  clientLayout->addWidget(adminPanel_);

  // The one page of the page control: plans above, log below.
  auto* pages = new QStackedWidget(client);
  auto* backupsPage = new QWidget(pages);
  pages->addWidget(backupsPage);
  clientLayout->addWidget(pages, 1);
  auto* pageLayout = new QVBoxLayout(backupsPage);
  pageLayout->setContentsMargins(0, 0, 0, 0);
  pageLayout->setSpacing(0);

  auto* titlePanel = new QFrame(backupsPage);
  titlePanel->setObjectName(QStringLiteral("titlePanel"));
  titlePanel->setStyleSheet(
      QStringLiteral("#titlePanel { background: %1; }").arg(QtColour(window_colours::TitleStrip).name()));
  titlePanel->setFixedHeight(window_layout::StripHeight);
  auto* titleLayout = new QHBoxLayout(titlePanel);
  titleLayout->setContentsMargins(1, 1, 1, 1);
  titleLayout->setSpacing(0);
  runPlanButton_ = flatButton(titlePanel, RunPlanPicture(), fromUtf8(window_texts::RunPlan), kPictureButton);
  refreshButton_ = flatButton(titlePanel, RefreshPicture(), fromUtf8(window_texts::Refresh), kPictureButton);
  pageTitle_ = new QLabel(fromUtf8(window_texts::ViewBackups), titlePanel);
  pageTitle_->setAlignment(Qt::AlignCenter);
  pageTitle_->setStyleSheet(
      QStringLiteral("background: %1; color: %2; font-size: 24px;")
          .arg(QtColour(window_colours::TitleBackground).name(), QtColour(window_colours::TitleText).name()));
  titleLayout->addWidget(runPlanButton_);
  // Both buttons have the same width, so the stretched title is centred in the whole strip.
  titleLayout->addWidget(pageTitle_, 1);
  titleLayout->addWidget(refreshButton_);
  pageLayout->addWidget(titlePanel);

  planGrid_ = new TPlanGrid(backupsPage);
  planGrid_->setAccessibleName(fromUtf8(window_texts::PlanGrid));
  // The grid keeps this height; the log view, added with a stretch, takes the height that remains.
  planGrid_->setFixedHeight(window_layout::GridHeight);
  pageLayout->addWidget(planGrid_);

  auto* logTitle = new QWidget(backupsPage);
  logTitle->setFixedHeight(window_layout::StripHeight);
  auto* logTitleText = new QLabel(fromUtf8(window_texts::BackupLog), logTitle);
  logTitleText->move(5, 10);
  emptyLogButton_ = flatButton(logTitle, style()->standardIcon(QStyle::SP_TrashIcon),
                               fromUtf8(window_texts::ClearLog), {26, 26});
  emptyLogButton_->move(86, 8);
  emptyLogButton_->hide();  // nothing in this version shows it
  pageLayout->addWidget(logTitle);

  logView_ = new TLogView(backupsPage);
  logView_->setAccessibleName(fromUtf8(window_texts::BackupLog));
  pageLayout->addWidget(logView_, 1);

  // The status line closes the page, so it sits beside the administrator
  // panel, not under it.
  auto* statusLine = new QStatusBar(backupsPage);
  statusLine->setSizeGripEnabled(false);
  statusLine->setFixedHeight(22);
  statusLabel_ = new QLabel(statusLine);
  statusLine->addWidget(statusLabel_, 1);
  pageLayout->addWidget(statusLine);

  trayMenu_ = new QMenu(this);
  openAction_ = trayMenu_->addAction(fromUtf8(window_texts::OpenProgram));
  exitAction_ = trayMenu_->addAction(fromUtf8(window_texts::ExitProgram));
  planMenu_ = new QMenu(this);
  runPlanAction_ = planMenu_->addAction(style()->standardIcon(QStyle::SP_MediaPlay),
                                        fromUtf8(window_texts::RunPlanFromMenu));
  // popup() returns at once and takes global coordinates, which is what menuRequested carries. The
  // choice arrives later as the action's triggered signal.
  connect(planGrid_, &TPlanGrid::menuRequested, this, [this](const QPoint& at) { planMenu_->popup(at); });
  // F5 refreshes wherever the focus is in the window.
  auto* refreshKey = new QShortcut(QKeySequence(Qt::Key_F5), this);
  // These lambdas read controller_ when the signal fires, so Connect() can come later or change
  // the controller without new connections.
  connect(refreshKey, &QShortcut::activated, this,
          [this] { forward([](auto& c) { c.OnRefreshClicked(); }); });
  // The controller's handlers report their own errors: none throws into Qt.
  connect(openAction_, &QAction::triggered, this, [this] { forward([](auto& c) { c.OnOpenClicked(); }); });
  connect(exitAction_, &QAction::triggered, this, [this] { forward([](auto& c) { c.OnExitClicked(); }); });
  connect(runPlanAction_, &QAction::triggered, this,
          [this] { forward([](auto& c) { c.OnRunPlanClicked(); }); });
  connect(runPlanButton_, &QToolButton::clicked, this,
          [this] { forward([](auto& c) { c.OnRunPlanClicked(); }); });
  connect(refreshButton_, &QToolButton::clicked, this,
          [this] { forward([](auto& c) { c.OnRefreshClicked(); }); });
  connect(emptyLogButton_, &QToolButton::clicked, this,
          [this] { forward([](auto& c) { c.OnEmptyLogClicked(); }); });
  connect(uploadButton_, &QPushButton::clicked, this,
          [this] { forward([](auto& c) { c.OnUploadClicked(); }); });

  trayIcon_ = new QSystemTrayIcon(AppIcon(), this);
  // The tray icon does not take ownership of the menu; the window, its parent, deletes it.
  trayIcon_->setContextMenu(trayMenu_);
  // Other reasons are ignored, among them Context, for which the menu opens by itself. A
  // double-click can arrive as Trigger and then DoubleClick, which calls the handler twice.
  connect(trayIcon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
      forward([](auto& c) { c.OnTrayIconClicked(); });
  });
  connect(trayIcon_, &QSystemTrayIcon::messageClicked, this,
          [this] { forward([](auto& c) { c.OnTrayIconClicked(); }); });
}

// The null test must come first, as it guards the call. Accepting only hides the window, since
// delete-on-close is not set here.
void TQtMainWindow::closeEvent(QCloseEvent* event) {
  if (controller_ == nullptr || controller_->OnCloseRequested()) {
    event->accept();
  } else {
    event->ignore();
  }
}

// Spontaneous events come from the window system, such as a restore from the minimised state;
// OnShown() is meant for the program's own show() calls.
void TQtMainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!event->spontaneous()) forward([](auto& c) { c.OnShown(); });
}

void TQtMainWindow::SetCaption(const std::string& caption) {
  setWindowTitle(fromUtf8(caption));
}

// If the window was hidden, show() delivers showEvent() before it returns, so the controller's
// OnShown() runs before the window is raised and focused.
void TQtMainWindow::ShowAndActivate() {
  show();
  raise();
  activateWindow();
  planGrid_->setFocus(Qt::ActiveWindowFocusReason);  // opened anew: the plans have the focus
}

void TQtMainWindow::Hide() {
  hide();
}

// Also true for a minimised or covered window.
bool TQtMainWindow::IsShown() const {
  return isVisible();
}

void TQtMainWindow::SetAdminPanelVisible(bool visible) {
  adminPanel_->setVisible(visible);
}

// The label lies in the administrator panel, so a line is seen only while that panel is visible
// too.
void TQtMainWindow::SetFleetLine(const std::string& text) {
  fleetLabel_->setText(QString::fromStdString(text));
  fleetLabel_->setVisible(!text.empty());
}

void TQtMainWindow::SetUploadVisible(bool visible) {
  uploadButton_->setVisible(visible);
}

// The button and the menu action lead to the same handler, so they are switched together;
// otherwise one would still start what the other forbids.
void TQtMainWindow::SetManualRunEnabled(bool enabled) {
  runPlanButton_->setEnabled(enabled);
  runPlanAction_->setEnabled(enabled);
}

// Qt stacks override cursors. The early return keeps at most one from here: after true, true,
// false there was one set and one restore, where a second set would leave the wait cursor on.
void TQtMainWindow::SetBusy(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  if (busy) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

void TQtMainWindow::ShowPlans(const std::vector<TPlanRow>& rows) {
  planGrid_->ShowRows(rows);
}

// An index in the plan list, not a row number. Without a current row, currentRow() is -1, the grid
// finds no item there and the result is -1.
int TQtMainWindow::CurrentPlanIndex() const {
  return planGrid_->PlanIndexOfRow(planGrid_->currentRow());
}

void TQtMainWindow::ShowLog(const std::vector<TLogLine>& lines) {
  logView_->SetLines(lines);
}

void TQtMainWindow::ClearLog() {
  logView_->ClearLines();
}

void TQtMainWindow::SetStatusText(const std::string& text) {
  statusLabel_->setText(fromUtf8(text));
}

QString TQtMainWindow::statusText() const {
  return statusLabel_->text();
}

void TQtMainWindow::SetTrayHint(const std::string& hint) {
  trayIcon_->setToolTip(fromUtf8(hint));
}

void TQtMainWindow::ShowTrayIcon() {
  trayIcon_->show();
}

// Replaces the picture in the tray only; the window keeps its own icon.
void TQtMainWindow::SetTrayHealth(THealthState overall) {
  trayIcon_->setIcon(HealthIcon(overall));
}

// Needs ShowTrayIcon() first, as Qt drops messages of an icon that is not visible. A click on the
// bubble counts as a click on the icon.
void TQtMainWindow::ShowNotification(const std::string& title, const std::string& text) {
  trayIcon_->showMessage(fromUtf8(title), fromUtf8(text), QSystemTrayIcon::Warning);
}

// Modal: it returns when the user closes the box, and events are still handled meanwhile, so other
// methods here can be called before it returns.
void TQtMainWindow::ShowInformation(const std::string& text) {
  QMessageBox::information(this, QString(), fromUtf8(text));
}

void TQtMainWindow::ShowError(const std::string& text) {
  TApplication::ShowException(fromUtf8(text));
}

// quit() does not wait for the loop to return, so close() still runs. It passes through
// closeEvent(), where a connected controller is asked as for the close box.
void TQtMainWindow::EndMessageLoop() {
  QCoreApplication::quit();
  close();
}
