#include "daemon_main/application.h"

#include <QMessageBox>
#include <cstdio>
#include <exception>

#include "app_def/app_def.h"

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ShowException(QString::fromUtf8(e.what()));
  } catch (...) {
    ShowException(QStringLiteral("未知错误"));
  }
  return false;
}

void TApplication::ShowException(const QString& message) {
  std::fprintf(stderr, "maintd: %s\n", message.toUtf8().constData());
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) return;
  QMessageBox::critical(nullptr, QString::fromUtf8(ApplicationTitle().c_str()), message);
}
