#pragma once

#include <QObject>
#include <QTimer>
#include <memory>

#include "platform/termination.h"

class QSocketNotifier;

// Brings the system's requests to end the program (SIGTERM, SIGINT) into the
// Qt event loop: emits requested() on the main thread.
class TTerminationWatcher : public QObject {
  Q_OBJECT

 public:
  explicit TTerminationWatcher(QObject* parent = nullptr);
  ~TTerminationWatcher() override;

  // False when the requests cannot be caught; the program then runs without.
  bool Install(std::string* error);

  // Emits requested() now when a request came that no event loop has taken
  // up yet (none ran since it came).
  void takeRequest();

 signals:
  void requested();

 private:
  platform::TerminationRequests requests_;
  QSocketNotifier* notifier_ = nullptr;
  QTimer poll_;
};
