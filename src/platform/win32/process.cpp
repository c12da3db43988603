#include "platform/process.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <mutex>
#include <set>
#include <utility>

#include "platform/fail_with.h"
#include "platform/file_ops.h"
#include "platform/paths.h"
#include "wide_text.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
using win32::toUtf8;
using win32::toWide;

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void reset(HANDLE h = nullptr) {
    if (h_ != nullptr) ::CloseHandle(h_);
    h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
  }

 private:
  HANDLE h_ = nullptr;
};

std::string lastErrorText() {
  return systemErrorText(static_cast<int>(::GetLastError()));
}

// One argument quoted so that the C runtime's parser gives it back unchanged:
// backslashes count only before a double quote.
void appendQuoted(std::wstring& out, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    out += arg;
    return;
  }
  out += L'"';
  size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
}

std::wstring buildCommandLine(const ProcessRequest& request) {
  if (!request.commandLine.empty()) return toWide(request.commandLine);
  std::wstring line;
  appendQuoted(line, toWide(request.program));
  for (const std::string& a : request.arguments) {
    line += L' ';
    appendQuoted(line, toWide(a));
  }
  return line;
}

bool sameName(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           return std::towupper(x) == std::towupper(y);
         });
}

// The caller's environment with the ProcessRequest's variables set, as a block of
// "name=value\0" entries ending in an empty one. Names compare without case.
std::wstring buildEnvironment(const ProcessRequest& request) {
  std::vector<std::pair<std::wstring, std::wstring>> extra;
  for (const auto& [name, value] : request.environment) extra.emplace_back(toWide(name), toWide(value));
  std::wstring block;
  if (wchar_t* strings = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      const std::wstring_view text(entry);
      const std::wstring_view name = text.substr(0, text.find(L'=', 1));  // "=C:=C:\" keeps its '='
      const bool replaced =
          std::any_of(extra.begin(), extra.end(), [&](const auto& e) { return sameName(e.first, name); });
      if (!replaced) block.append(text).push_back(L'\0');
    }
    ::FreeEnvironmentStringsW(strings);
  }
  for (const auto& [name, value] : extra) block.append(name).append(L"=").append(value).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// Start-up information that hands the child exactly the listed handles.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    ok_ = ::InitializeProcThreadAttributeList(list_, 1, 0, &size) &&
          ::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                      handles_.size() * sizeof(HANDLE), nullptr, nullptr);
  }
  ~InheritedHandles() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;
  bool ok() const { return ok_; }
  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  bool ok_ = false;
};

// A pipe whose read end we read with overlapped I/O (so a read can wait with
// a time bound) and whose inheritable write end the child gets.
bool openOutputPipe(Handle& readEnd, Handle& writeEnd) {
  static std::atomic<unsigned> counter{0};
  const std::wstring name = L"\\\\.\\pipe\\maintd-out-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(counter++) + L"-" + std::to_wstring(::GetTickCount64());
  readEnd.reset(::CreateNamedPipeW(name.c_str(),
                                   PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 65536, 0, nullptr));
  if (!readEnd) return false;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  writeEnd.reset(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr));
  return static_cast<bool>(writeEnd);
}

DWORD remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(left);
}

// Waits for object until the deadline or until endEvent (when given) is set;
// true when object was signalled.
bool waitFor(HANDLE object, HANDLE endEvent, Clock::time_point deadline) {
  const HANDLE objects[2] = {object, endEvent};
  return ::WaitForMultipleObjects(endEvent != nullptr ? 2 : 1, objects, FALSE, remainingMs(deadline)) ==
         WAIT_OBJECT_0;
}

// Reads until the pipe's end (true), or the deadline or endEvent (false).
bool readUntil(HANDLE pipe, std::string& out, Clock::time_point deadline, HANDLE endEvent = nullptr) {
  Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  char buffer[65536];
  for (;;) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    DWORD got = 0;
    if (!::ReadFile(pipe, buffer, sizeof buffer, nullptr, &overlapped)) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_IO_PENDING) return true;  // ERROR_BROKEN_PIPE: every writer has gone
      if (!waitFor(event.get(), endEvent, deadline)) {
        ::CancelIo(pipe);
        if (::GetOverlappedResult(pipe, &overlapped, &got, TRUE)) out.append(buffer, got);
        return false;
      }
    }
    if (!::GetOverlappedResult(pipe, &overlapped, &got, FALSE)) return true;
    out.append(buffer, got);
  }
}

// A job that ends every process in it when the last handle to it closes.
Handle createKillOnCloseJob() {
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  return job;
}

// The end events of the runs in progress, set by endCapturedRuns().
std::mutex runsMutex;
std::set<HANDLE> runEndEvents;

class RegisteredEndEvent {
 public:
  RegisteredEndEvent() : event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    const std::lock_guard lock(runsMutex);
    if (event_) runEndEvents.insert(event_.get());
  }
  ~RegisteredEndEvent() {
    const std::lock_guard lock(runsMutex);
    runEndEvents.erase(event_.get());
  }
  RegisteredEndEvent(const RegisteredEndEvent&) = delete;
  RegisteredEndEvent& operator=(const RegisteredEndEvent&) = delete;
  HANDLE get() const { return event_.get(); }

 private:
  Handle event_;
};

// What every start prepares: the program checked against the absolute-path
// rule, and the wide texts CreateProcessW takes.
struct PreparedStart {
  std::wstring program;
  std::wstring commandLine;
  std::wstring environment;
  std::wstring workDir;

  bool prepare(const ProcessRequest& request, std::string* error) {
    if (const std::string refused = refusedProgramReason(request.program); !refused.empty())
      return failWith(error, refused);
    program = toWide(request.program);
    commandLine = buildCommandLine(request);
    environment = buildEnvironment(request);
    workDir = toWide(request.workingDirectory);
    return true;
  }

  bool create(DWORD flags, bool inheritHandles, STARTUPINFOW* startup, PROCESS_INFORMATION& info,
              std::string* error) {
    if (::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, inheritHandles,
                         flags | CREATE_UNICODE_ENVIRONMENT, environment.data(),
                         workDir.empty() ? nullptr : workDir.c_str(), startup, &info))
      return true;
    return failWith(error, lastErrorText());
  }

  // Started without a console, its window hidden, in a process group of its own.
  bool createDetached(PROCESS_INFORMATION& info, std::string* error) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    return create(DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, false, &startup, info, error);
  }
};

}  // namespace

CapturedRun runCaptured(const ProcessRequest& request, std::chrono::milliseconds timeout) {
  CapturedRun result;
  PreparedStart start;
  if (!start.prepare(request, &result.startError)) return result;
  const auto deadline = Clock::now() + timeout;
  Handle outRead, outWrite, inRead, inWrite;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE pipeRead = nullptr, pipeWrite = nullptr;
  if (!openOutputPipe(outRead, outWrite) || !::CreatePipe(&pipeRead, &pipeWrite, &inherit, 0)) {
    result.startError = lastErrorText();
    return result;
  }
  inRead.reset(pipeRead);
  inWrite.reset(pipeWrite);
  ::SetHandleInformation(inWrite.get(), HANDLE_FLAG_INHERIT, 0);

  InheritedHandles handles({inRead.get(), outWrite.get()});
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  startup.StartupInfo.hStdInput = inRead.get();
  startup.StartupInfo.hStdOutput = outWrite.get();
  startup.StartupInfo.hStdError = outWrite.get();
  startup.lpAttributeList = handles.list();

  Handle job = createKillOnCloseJob();
  const RegisteredEndEvent endRequests;
  PROCESS_INFORMATION info{};
  const DWORD flags = CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED |
                      (handles.ok() ? EXTENDED_STARTUPINFO_PRESENT : 0);
  if (!start.create(flags, true, &startup.StartupInfo, info, &result.startError)) return result;
  Handle process(info.hProcess), thread(info.hThread);
  const bool inJob = job && ::AssignProcessToJobObject(job.get(), process.get());  // children join it too
  ::ResumeThread(thread.get());
  result.started = true;
  // Our copies of the child's ends go, so the pipe ends when the child's do.
  inRead.reset();
  inWrite.reset();  // nothing is ever written: a read of standard input ends at once
  outWrite.reset();

  const bool eof = readUntil(outRead.get(), result.output, deadline, endRequests.get());
  if (eof && waitFor(process.get(), endRequests.get(), deadline)) {
    DWORD code = 0;
    ::GetExitCodeProcess(process.get(), &code);
    result.exited = true;
    result.exitStatus = static_cast<int>(code);
    return result;
  }
  result.timedOut = true;
  if (inJob)
    ::TerminateJobObject(job.get(), 1);
  else
    ::TerminateProcess(process.get(), 1);
  ::WaitForSingleObject(process.get(), 5000);
  // Keep what the killed tree wrote last; a process outside the job may still
  // hold the pipe, so do not wait for it long.
  if (!eof) readUntil(outRead.get(), result.output, Clock::now() + std::chrono::milliseconds(500));
  return result;
}

void makeProcessMemoryPrivate() {
  // A process of another session or user cannot open this one; the same
  // user is not kept out by Windows, and nothing here changes that.
}

void endCapturedRuns() {
  const std::lock_guard lock(runsMutex);
  for (const HANDLE event : runEndEvents) ::SetEvent(event);
}

bool startDetached(const ProcessRequest& request, std::string* error) {
  PreparedStart start;
  PROCESS_INFORMATION info{};
  if (!start.prepare(request, error) || !start.createDetached(info, error)) return false;
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return true;
}

StartedProcess::~StartedProcess() {
  if (handle_ != nullptr) ::CloseHandle(static_cast<HANDLE>(handle_));
}

bool StartedProcess::start(const ProcessRequest& request, std::string* error) {
  PreparedStart start;
  PROCESS_INFORMATION info{};
  if (!start.prepare(request, error) || !start.createDetached(info, error)) return false;
  ::CloseHandle(info.hThread);
  if (handle_ != nullptr) ::CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = info.hProcess;
  id_ = static_cast<int64_t>(info.dwProcessId);
  ended_ = false;
  return true;
}

bool StartedProcess::isRunning() {
  if (handle_ == nullptr || ended_) return false;
  if (::WaitForSingleObject(static_cast<HANDLE>(handle_), 0) != WAIT_TIMEOUT) ended_ = true;
  return !ended_;
}

bool StartedProcess::kill(std::chrono::milliseconds bound) {
  if (!isRunning()) return true;
  ::TerminateProcess(static_cast<HANDLE>(handle_), 1);
  const auto ms = static_cast<DWORD>(std::min<int64_t>(bound.count(), INFINITE - 1));
  if (::WaitForSingleObject(static_cast<HANDLE>(handle_), ms) == WAIT_OBJECT_0) ended_ = true;
  return ended_;
}

ExecutableSearchRule executableSearchRule() {
  return ExecutableSearchRule{';', true, true, {"", ".exe"}};
}

LoginShellFallback loginShellFallback() {
  // Only the git installation's own shell: a bash.exe found on the search
  // path may be the one that starts a Linux subsystem.
  return LoginShellFallback{false, ""};
}

bool isExecutableFile(const std::string& path) {
  return fileExists(path);
}

std::string currentDirectory() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0) return {};
    if (n < buffer.size()) return toUtf8(std::wstring_view(buffer.data(), n));
    buffer.resize(n);
  }
}

std::string executableFileName(std::string_view baseName) {
  return std::string(baseName) + ".exe";
}

}  // namespace platform
