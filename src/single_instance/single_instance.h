#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/exclusive_file.h"

// The per-user single-instance guard. The first copy of the program holds a
// lock file in the exchange directory; later copies leave request files there
// and the first copy answers them from its main thread, one per call of
// CheckMessages().

enum class TInstanceRole {
  First,     // this process holds the lock file
  Second,    // another copy holds it and answered the check
  NoAnswer,  // another copy holds it and did not answer in time
};

// How watching a request posted without answer ended.
enum class TWatchOutcome {
  Taken,        // the running copy took the request
  BecameFirst,  // the running copy ended: this process now holds the lock
  GaveUp,       // neither happened within the time given
  Stopped,      // this process was asked to end; its requests withdrawn
};

// The lock file cannot be taken for a reason other than another copy
// holding it (a missing or unwritable directory, a file of another user...).
class ESingleInstanceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TSingleInstanceGuard {
 public:
  using ParametersHandler = std::function<void(const std::vector<std::string>& items)>;

  struct Options {
    // How long a second instance waits for the answer to its check, and how
    // often it looks.
    std::chrono::milliseconds answerWait{1000};
    std::chrono::milliseconds answerLook{10};
    // Watching an unanswered request: a look every watchLook during the
    // first watchCloseSpell, then every watchLateLook. A request that has
    // gone counts as taken once the lock has stayed held for takenGrace: a
    // copy on its way out deletes waiting requests just before it lets go.
    std::chrono::milliseconds watchLook{100};
    std::chrono::milliseconds watchCloseSpell{60000};
    std::chrono::milliseconds watchLateLook{1000};
    std::chrono::milliseconds takenGrace{2000};
  };

  // exchangeDir: the directory of the lock and message files (a trailing
  // delimiter is optional); executableFileName: the file name, without
  // directory, from which the identifier is formed.
  TSingleInstanceGuard(std::string exchangeDir, const std::string& executableFileName);
  TSingleInstanceGuard(std::string exchangeDir, const std::string& executableFileName, Options options);
  // A first instance closes and deletes its lock file and deletes every file
  // named ID-...: requests, taken requests and responses alike.
  ~TSingleInstanceGuard();  // Release()
  TSingleInstanceGuard(const TSingleInstanceGuard&) = delete;
  TSingleInstanceGuard& operator=(const TSingleInstanceGuard&) = delete;

  // The guard of the running program: the user's temporary directory and the
  // running executable's file name. Throws std::runtime_error when there is
  // no usable temporary directory. *notice tells why TEMP or TMP was passed
  // over, if it was.
  static std::unique_ptr<TSingleInstanceGuard> ForThisProcess(std::string* notice = nullptr);

  // Takes the lock file, or asks the copy that holds it whether it is alive.
  // Throws ESingleInstanceError when the lock file cannot be taken for any
  // reason but another copy holding it.
  TInstanceRole Start();
  bool IsFirstInstance() const { return lock_.isOpen(); }
  // A first instance ends its part at once (the session ends and the process
  // may be ended any moment): its exchange files and its lock file are
  // removed, as by the destructor. Nothing for a later copy or a second call.
  void Release();

  // Second instance: hands the command line (item 0 the executable's path)
  // to the first. False when the request file cannot be written.
  bool PostParameters(const std::vector<std::string>& items);

  // After PostParameters in the role NoAnswer: the copy holding the lock
  // may be busy, or on its way out and waiting for a long command. Watches
  // until the request is taken or the lock is free, for at most limit. On
  // BecameFirst this process is the first instance, its own requests
  // withdrawn, as after a start that found no other copy. stopRequested,
  // when given, is asked at every look (a logout's SIGTERM must not wait for
  // the bound). Throws ESingleInstanceError like Start().
  TWatchOutcome WatchPostedRequest(std::chrono::milliseconds limit,
                                   const std::function<bool()>& stopRequested = {});

  // First instance: handles at most one waiting request. Returns true when
  // one was handled. Received parameters go to the handler.
  bool CheckMessages();
  void SetParametersHandler(ParametersHandler handler) { onParameters_ = std::move(handler); }

  const std::string& Id() const { return id_; }
  const std::string& ExchangeDir() const { return dir_; }
  // Text of the last failure to write a message file, for diagnostics.
  const std::string& LastError() const { return lastError_; }

 private:
  std::string pathOf(const std::string& name) const { return dir_ + name; }
  // True when the lock is now ours; false when another copy holds it.
  bool takeLock();
  void withdrawOwnRequests();
  std::vector<std::string> exchangeFileNames() const;
  // Posts a request under a fresh number; false on failure.
  bool postRequest(int32_t type, const std::string& payload, uint32_t* number);
  bool writeMessageFile(const std::string& path, platform::ExclusiveFile::Mode mode, int32_t type,
                        const std::string& payload);
  uint32_t drawRequestNumber() const;
  bool waitForAnswer(uint32_t number);

  std::string dir_;
  std::string id_;
  Options options_;
  platform::ExclusiveFile lock_;
  ParametersHandler onParameters_;
  std::string lastError_;
  // Requests this process posted as a later copy.
  std::optional<uint32_t> checkNumber_;
  std::optional<uint32_t> parametersNumber_;
};

// Reads a complete message file (header version 2, lock flag 0, message
// version 0, size = 14 + payload length) and, with readPayload, its payload.
// Anything else, including a file another process holds, gives false and the
// file is left as it is. The payload is never read from a file that fails the
// header test.
bool ReadSingleInstanceMessage(const std::string& path, bool readPayload, int32_t* type,
                               std::string* payload);
