#include "single_instance/single_instance.h"

#include <algorithm>
#include <random>
#include <stdexcept>
#include <thread>

#include "platform/file_ops.h"
#include "platform/paths.h"
#include "platform/process_id.h"
#include "platform/temp_dir.h"
#include "single_instance/si_messages.h"

using platform::ExclusiveFile;
using namespace single_instance;

namespace {

// Exchange files are opened only when they are this user's own regular
// files: the directory may be one that other users can write into.
constexpr auto kOwnFile = ExclusiveFile::Accept::OwnRegularFile;

}  // namespace

bool ReadSingleInstanceMessage(const std::string& path, bool readPayload, int32_t* type,
                               std::string* payload) {
  ExclusiveFile file;
  if (!file.open(path, ExclusiveFile::Mode::ReadExisting, kOwnFile))
    return false;  // missing, still being written, or not ours
  const int64_t size = file.size();
  if (size < static_cast<int64_t>(kHeaderSize)) return false;
  std::string head(kHeaderSize, '\0');
  if (file.read(head.data(), head.size()) != static_cast<int64_t>(kHeaderSize)) return false;
  const auto header = decodeHeader(head);
  if (!header || !isCompleteMessage(*header, size)) return false;
  if (readPayload && payload) {
    payload->assign(static_cast<size_t>(header->payloadLength), '\0');
    if (file.read(payload->data(), payload->size()) != header->payloadLength) return false;
  }
  if (type) *type = header->type;
  return true;
}

TSingleInstanceGuard::TSingleInstanceGuard(std::string exchangeDir, const std::string& executableFileName)
    : TSingleInstanceGuard(std::move(exchangeDir), executableFileName, Options{}) {}

TSingleInstanceGuard::TSingleInstanceGuard(std::string exchangeDir, const std::string& executableFileName,
                                           Options options)
    : dir_(std::move(exchangeDir)), id_(singleInstanceId(executableFileName)), options_(options) {
  if (!dir_.empty()) dir_ = platform::withTrailingDelimiter(std::move(dir_));
}

TSingleInstanceGuard::~TSingleInstanceGuard() {
  Release();
}

void TSingleInstanceGuard::Release() {
  if (!lock_.isOpen()) return;
  // Clear the exchange files while the lock still keeps other copies out.
  for (const auto& name : exchangeFileNames()) platform::deleteFile(pathOf(name));
  // Unlinking a held file works where the platform allows it and leaves no
  // moment in which another copy could take the lock file and lose it again.
  if (platform::deleteFile(pathOf(id_))) {
    lock_.close();
  } else {
    lock_.close();
    platform::deleteFile(pathOf(id_));
  }
}

std::unique_ptr<TSingleInstanceGuard> TSingleInstanceGuard::ForThisProcess(std::string* notice) {
  std::string error;
  std::string dir = platform::userTempDir(&error, notice);
  if (dir.empty()) throw std::runtime_error("no usable temporary directory: " + error);
  return std::make_unique<TSingleInstanceGuard>(std::move(dir),
                                                platform::fileNameOf(platform::executablePath()));
}

bool TSingleInstanceGuard::takeLock() {
  if (lock_.isOpen()) return true;
  if (lock_.open(pathOf(id_), ExclusiveFile::Mode::CreateOrTruncate, kOwnFile)) return true;
  if (lock_.wasBusy()) return false;
  // Not another copy: going on as a later copy would hand the command line
  // to nobody and end as if all were well.
  throw ESingleInstanceError("cannot take the lock file " + pathOf(id_) + ": " + lock_.lastErrorText());
}

TInstanceRole TSingleInstanceGuard::Start() {
  if (takeLock()) return TInstanceRole::First;
  uint32_t number = 0;
  if (!postRequest(kMsgCheck, {}, &number)) return TInstanceRole::NoAnswer;
  checkNumber_ = number;
  return waitForAnswer(number) ? TInstanceRole::Second : TInstanceRole::NoAnswer;
}

TWatchOutcome TSingleInstanceGuard::WatchPostedRequest(std::chrono::milliseconds limit,
                                                       const std::function<bool()>& stopRequested) {
  if (!parametersNumber_) return TWatchOutcome::GaveUp;
  const std::string request = pathOf(requestFileName(id_, *parametersNumber_));
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  std::optional<Clock::time_point> goneSince;
  for (;;) {
    if (stopRequested && stopRequested()) {
      withdrawOwnRequests();  // not to be served by a later first copy
      return TWatchOutcome::Stopped;
    }
    if (takeLock()) {
      withdrawOwnRequests();
      return TWatchOutcome::BecameFirst;
    }
    const auto now = Clock::now();
    if (platform::isOwnRegularFile(request)) {
      goneSince.reset();  // still waiting (or never left)
    } else if (!goneSince) {
      goneSince = now;
    } else if (now - *goneSince >= options_.takenGrace) {
      return TWatchOutcome::Taken;
    }
    if (now - start >= limit) return TWatchOutcome::GaveUp;
    std::this_thread::sleep_for(now - start < options_.watchCloseSpell ? options_.watchLook
                                                                       : options_.watchLateLook);
  }
}

void TSingleInstanceGuard::withdrawOwnRequests() {
  // A first instance starts hidden: its own command line must not come back
  // to it as a request to show the window.
  for (const auto& number : {checkNumber_, parametersNumber_}) {
    if (!number) continue;
    for (const std::string& name : {requestFileName(id_, *number), responseFileName(id_, *number)})
      if (platform::isOwnRegularFile(pathOf(name))) platform::deleteFile(pathOf(name));
  }
  checkNumber_.reset();
  parametersNumber_.reset();
}

bool TSingleInstanceGuard::waitForAnswer(uint32_t number) {
  const std::string path = pathOf(responseFileName(id_, number));
  const auto deadline = std::chrono::steady_clock::now() + options_.answerWait;
  for (;;) {
    if (ReadSingleInstanceMessage(path, false, nullptr, nullptr)) {
      platform::deleteFile(path);
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(options_.answerLook);
  }
}

bool TSingleInstanceGuard::PostParameters(const std::vector<std::string>& items) {
  uint32_t number = 0;
  if (!postRequest(kMsgParameters, encodeParameters(items), &number)) return false;
  parametersNumber_ = number;
  return true;
}

uint32_t TSingleInstanceGuard::drawRequestNumber() const {
  std::random_device seed;
  std::mt19937 generator(seed());
  std::uniform_int_distribution<uint32_t> draw(0, 0x7FFFFFFF);
  return (draw(generator) ^ static_cast<uint32_t>(platform::currentProcessId())) & 0x7FFFFFFF;
}

bool TSingleInstanceGuard::postRequest(int32_t type, const std::string& payload, uint32_t* number) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const uint32_t candidate = drawRequestNumber();
    if (platform::fileExists(pathOf(requestFileName(id_, candidate))) ||
        platform::fileExists(pathOf(takenFileName(id_, candidate))) ||
        platform::fileExists(pathOf(responseFileName(id_, candidate))))
      continue;
    if (writeMessageFile(pathOf(requestFileName(id_, candidate)), ExclusiveFile::Mode::CreateNew, type,
                         payload)) {
      *number = candidate;
      return true;
    }
    if (!platform::fileExists(pathOf(requestFileName(id_, candidate)))) return false;  // not a name clash
  }
  return false;
}

bool TSingleInstanceGuard::writeMessageFile(const std::string& path, ExclusiveFile::Mode mode, int32_t type,
                                            const std::string& payload) {
  ExclusiveFile file;
  bool opened = file.open(path, mode, kOwnFile);
  // A reader may hold a file we have just created for the moment it takes to
  // see that it is empty; wait for it briefly.
  for (int retry = 0; !opened && file.wasBusy() && retry < 50; ++retry) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    opened = file.open(path, ExclusiveFile::Mode::OpenExisting, kOwnFile);
  }
  if (!opened) {
    lastError_ = path + ": " + file.lastErrorText();
    return false;
  }
  MessageHeader header;
  header.locked = true;
  header.type = type;
  header.payloadLength = static_cast<int32_t>(payload.size());
  const auto locked = encodeHeader(header);
  header.locked = false;
  const auto complete = encodeHeader(header);
  const bool written = file.truncate(0) && file.write(locked.data(), locked.size()) &&
                       file.write(payload.data(), payload.size()) && file.seek(0) &&
                       file.write(complete.data(), complete.size());
  if (!written) {
    lastError_ = path + ": " + file.lastErrorText();
    file.close();
    platform::deleteFile(path);
    return false;
  }
  return true;
}

std::vector<std::string> TSingleInstanceGuard::exchangeFileNames() const {
  std::vector<std::string> names;
  // Only the names of this guard are asked for: the folder is the user's
  // TEMP, which may hold many thousands of other files.
  for (std::string& text : platform::fileNamesStartingWith(dir_, id_ + "-")) {
    // Anything else under our names (a link, a FIFO, another user's file) is
    // neither served nor deleted.
    if (isExchangeFileName(id_, text) && platform::isOwnRegularFile(pathOf(text)))
      names.push_back(std::move(text));
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool TSingleInstanceGuard::CheckMessages() {
  if (!lock_.isOpen()) return false;
  for (const auto& name : exchangeFileNames()) {
    const auto number = requestNumberOf(id_, name);
    int32_t type = 0;
    if (!number || !ReadSingleInstanceMessage(pathOf(name), false, &type, nullptr)) continue;
    const std::string taken = pathOf(name + "-t");
    if (!platform::replaceFile(pathOf(name), taken)) continue;
    switch (type) {
      case kMsgCheck:
        platform::deleteFile(taken);
        writeMessageFile(pathOf(responseFileName(id_, *number)), ExclusiveFile::Mode::CreateOrTruncate,
                         kMsgCheckAnswer, {});
        break;
      case kMsgParameters: {
        std::string payload;
        if (ReadSingleInstanceMessage(taken, true, &type, &payload)) {
          platform::deleteFile(taken);
          if (onParameters_) onParameters_(decodeParameters(payload));
        }
        break;
      }
      case kMsgRemoved:
        platform::deleteFile(taken);
        break;
      default:
        // A request of a kind this program does not serve: read and discarded.
        if (ReadSingleInstanceMessage(taken, false, &type, nullptr)) platform::deleteFile(taken);
        break;
    }
    return true;
  }
  return false;
}
