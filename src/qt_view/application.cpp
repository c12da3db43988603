#include "qt_view/application.h"

#include <QMessageBox>
#include <cstdio>

#include "app_def/app_def.h"
#include "window_logic/error_text.h"

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  // The window's logic reports the errors of its own handlers; this catches
  // what a widget's own code throws, so that nothing unwinds through Qt.
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ShowException(QString::fromUtf8(CurrentExceptionText().c_str()));
  }
  return false;
}

void TApplication::ShowException(const QString& message) {
  std::fprintf(stderr, "maintd: %s\n", message.toUtf8().constData());
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) return;
  QMessageBox::critical(nullptr, QString::fromUtf8(ApplicationTitle().c_str()), message);
}
