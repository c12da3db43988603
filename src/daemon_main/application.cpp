/*
 * Runs the delivery of each Qt event inside RunReported() and shows error messages on stderr and
 * in a modal box.
 */
#include "daemon_main/application.h"

#include <QMessageBox>
#include <cstdio>

#include "app_def/app_def.h"
#include "daemon_main/reported_handler.h"

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  bool handled = false;
  RunReported([&] { handled = QApplication::notify(receiver, event); });
  return handled;
}

void TApplication::ShowException(const QString& message) {
  std::fprintf(stderr, "maintd: %s\n", message.toUtf8().constData());
  // Offscreen nobody could close the modal box, and the call would not return.
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) return;
  QMessageBox::critical(nullptr, QString::fromUtf8(ApplicationTitle().c_str()), message);
}
