#pragma once

#include <QApplication>

// The application object. An exception that leaves an event handler is
// reported in a message box (on stderr when there is no screen to show it
// on) and the program goes on; none crosses the event loop.
class TApplication : public QApplication {
  Q_OBJECT

 public:
  TApplication(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;

  // The default error report.
  static void ShowException(const QString& message);
};
