/*
 * Turns a termination request reported by the platform layer into the Qt signal requested().
 * Install picks one of two triggers, a notifier on a readable descriptor or a 200 ms timer, and
 * both lead to takeRequest, which emits only when a request is pending.
 */
#include "qt_view/termination_watcher.h"

#include <QSocketNotifier>

TTerminationWatcher::TTerminationWatcher(QObject* parent) : QObject(parent) {}

TTerminationWatcher::~TTerminationWatcher() = default;

bool TTerminationWatcher::Install(std::string* error) {
  if (!requests_.install(error)) return false;
  const int fd = requests_.notifyDescriptor();
  if (fd >= 0) {
    // This object is the notifier's parent and deletes it.
    notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TTerminationWatcher::takeRequest);
  } else {
    // A platform without a descriptor is polled.
    poll_.setInterval(200);
    connect(&poll_, &QTimer::timeout, this, &TTerminationWatcher::takeRequest);
    poll_.start();
  }
  return true;
}

void TTerminationWatcher::takeRequest() {
  if (requests_.takeRequest()) emit requested();
}
