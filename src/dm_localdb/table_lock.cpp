/*
 * Takes a table's writer lock in two steps, polling until the deadline: first the queue file,
 * then, while holding that, the lock file. A waiter keeps the queue file through its pauses, so it
 * stays next in line.
 */
#include "dm_localdb/table_lock.h"

#include <random>
#include <thread>

#include "dm_localdb/table_errors.h"
#include "platform/exclusive_file.h"

std::string TableLockFileName(const std::string& tableFile) {
  return tableFile + ".lock";
}
std::string TableQueueFileName(const std::string& tableFile) {
  return tableFile + ".lockq";
}

std::unique_ptr<platform::ExclusiveFile> AcquireTableLock(const std::string& tableFile,
                                                          std::chrono::steady_clock::time_point deadline) {
  using Mode = platform::ExclusiveFile::Mode;
  const std::string lockName = TableLockFileName(tableFile);
  const std::string queueName = TableQueueFileName(tableFile);
  auto lock = std::make_unique<platform::ExclusiveFile>();
  platform::ExclusiveFile queue;
  std::minstd_rand random(std::random_device{}());
  // Random pauses keep waiters from polling in step.
  std::uniform_int_distribution<int> pause(500, 3000);  // microseconds
  for (;;) {
    const platform::ExclusiveFile* busy = nullptr;
    if (!queue.isOpen() && !queue.open(queueName, Mode::CreateOrTruncate)) {
      if (!queue.wasBusy()) {
        throw EFileAccessError(EFileAccessError::Kind::Create, tableFile, queue.lastErrorText());
      }
      busy = &queue;
    }
    if (queue.isOpen()) {
      // Returning destroys the local queue object, which lets the next waiter move up while the
      // caller holds the lock.
      if (lock->open(lockName, Mode::CreateOrTruncate)) return lock;
      if (!lock->wasBusy()) {
        throw EFileAccessError(EFileAccessError::Kind::Create, tableFile, lock->lastErrorText());
      }
      busy = lock.get();
    }
    // Checked after the attempts, so a free lock is obtained even when the deadline has already
    // passed.
    if (std::chrono::steady_clock::now() >= deadline) {
      throw EFileAccessError(EFileAccessError::Kind::Open, tableFile, busy->lastErrorText());
    }
    std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
  }
}
