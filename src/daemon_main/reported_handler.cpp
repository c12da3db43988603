/*
 * Reports a handler's exception with its own text read as UTF-8, or a fixed text for other thrown
 * types.
 */
#include "daemon_main/reported_handler.h"

#include <QString>
#include <exception>

#include "daemon_main/application.h"

void RunReported(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    TApplication::ShowException(QString::fromUtf8(e.what()));
  } catch (...) {
    TApplication::ShowException(QStringLiteral("未知错误"));
  }
}
