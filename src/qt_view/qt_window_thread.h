#pragma once

#include <QObject>

#include "window_logic/window_thread.h"

// The window's thread as Qt's event loop of the main thread: posted calls
// are queued calls, timers are QTimers, a folder watch is a
// QFileSystemWatcher. Create it on the main thread.
class TQtWindowThread : public QObject, public IWindowThread {
  Q_OBJECT

 public:
  explicit TQtWindowThread(QObject* parent = nullptr);

  void Post(std::function<void()> call) override;
  void RunUntil(const std::function<bool()>& done) override;
  std::unique_ptr<IWindowTimer> CreateTimer(std::chrono::milliseconds interval,
                                            std::function<void()> onTimeout) override;
  std::unique_ptr<IFolderWatch> WatchFolder(const std::string& folder,
                                            std::function<void()> onChange) override;
};
