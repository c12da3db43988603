/*
 * Runs the window logic's timers, folder watches, posted calls and waits on Qt's event loop. The
 * callbacks given to CreateTimer and WatchFolder are connected without a receiver object, so the
 * connection lives as long as the returned object, and destroying that object ends it. Post queues
 * a call for the thread this object lives in, and RunUntil is one of the places where such queued
 * calls get run.
 */
#include "qt_view/qt_window_thread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileSystemWatcher>
#include <QTimer>

namespace {

class QtTimer : public IWindowTimer {
 public:
  QtTimer(std::chrono::milliseconds interval, std::function<void()> onTimeout) {
    timer_.setInterval(interval);
    QObject::connect(&timer_, &QTimer::timeout, std::move(onTimeout));
  }
  void Start() override { timer_.start(); }
  void Stop() override { timer_.stop(); }
  bool IsActive() const override { return timer_.isActive(); }
  std::chrono::milliseconds Interval() const override { return timer_.intervalAsDuration(); }

 private:
  QTimer timer_;
};

class QtFolderWatch : public IFolderWatch {
 public:
  QFileSystemWatcher watcher;
};

}  // namespace

TQtWindowThread::TQtWindowThread(QObject* parent) : QObject(parent) {}

void TQtWindowThread::Post(std::function<void()> call) {
  QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

// The condition is checked before the first wait and again after each batch of events. The wait
// blocks until an event arrives, so whatever makes done() true should also bring one, as a call
// through Post does.
void TQtWindowThread::RunUntil(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

std::unique_ptr<IWindowTimer> TQtWindowThread::CreateTimer(std::chrono::milliseconds interval,
                                                           std::function<void()> onTimeout) {
  return std::make_unique<QtTimer>(interval, std::move(onTimeout));
}

std::unique_ptr<IFolderWatch> TQtWindowThread::WatchFolder(const std::string& folder,
                                                           std::function<void()> onChange) {
  auto watch = std::make_unique<QtFolderWatch>();
  if (!watch->watcher.addPath(QString::fromUtf8(folder.data(), static_cast<qsizetype>(folder.size()))))
    return nullptr;
  QObject::connect(&watch->watcher, &QFileSystemWatcher::directoryChanged, std::move(onChange));
  return watch;
}
