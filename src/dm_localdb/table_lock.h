#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace platform {
class ExclusiveFile;
}

// The lock that serialises every read-modify-write of one table file across
// threads and processes: an exclusive lock on the companion file
// "<table file>.lock". Waiters queue on a second companion file
// "<table file>.lockq": only the holder of the queue file may take the table
// lock, so a thread that has just released the lock cannot take it again
// ahead of one that has been waiting.
std::string TableLockFileName(const std::string& tableFile);
std::string TableQueueFileName(const std::string& tableFile);

// Waits for the lock of tableFile until deadline. Throws EFileAccessError
// with the table file's name: "Unable to open file" when the lock is still
// held by others at the deadline, "Unable to create file" when a lock file
// cannot be created (a folder missing or not writable: the table could not
// be written either). Only writers take it; readers need no lock.
std::unique_ptr<platform::ExclusiveFile> AcquireTableLock(const std::string& tableFile,
                                                          std::chrono::steady_clock::time_point deadline);
