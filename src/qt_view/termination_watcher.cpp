#include "qt_view/termination_watcher.h"

#include <QSocketNotifier>

TerminationWatcher::TerminationWatcher(QObject* parent) : QObject(parent) {}

TerminationWatcher::~TerminationWatcher() = default;

bool TerminationWatcher::install(std::string* error) {
  if (!requests_.install(error)) return false;
  const int fd = requests_.notifyDescriptor();
  if (fd >= 0) {
    notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationWatcher::takeRequest);
  } else {
    // A platform without a descriptor is polled.
    poll_.setInterval(200);
    connect(&poll_, &QTimer::timeout, this, &TerminationWatcher::takeRequest);
    poll_.start();
  }
  return true;
}

void TerminationWatcher::takeRequest() {
  if (requests_.takeRequest()) emit requested();
}
