// maintd.exe as a user and the companion program meet it: the program's
// resources, the guard between two real processes, and the control channel
// against the separate companion program (COMPANION), which speaks the wire
// format with the Win32 API alone.
//
// Every daemon started here serves the control channel under the program's
// one identifier, which all processes of the desktop share: these tests
// take turns (a resource lock in CMake). Each gets a temporary folder of its
// own (TEMP, so the single-instance files are its own); the data folder is
// the prefix user's, so the log is read from the point the test began.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_def/app_def.h"
#include "platform/process.h"
#include "platform/process_id.h"
#include "platform/win32/wide_text.h"

namespace {

using namespace std::chrono_literals;
using platform::win32::toUtf8;
using platform::win32::toWide;
namespace fs = std::filesystem;

const std::string kMaintd = fs::absolute(MAINTD).string();
const std::string kCompanion = fs::absolute(COMPANION).string();
const std::string kMaintctl = fs::absolute(MAINTCTL).string();

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// A started maintd.exe: its own TEMP, its events (MAINTD_EVENT_LOG) in a
// file. Killed at the end when still running.
class Daemon {
 public:
  Daemon(const fs::path& temp, const fs::path& events, const std::vector<std::string>& arguments) {
    std::wstring commandLine = L"\"" + toWide(kMaintd) + L"\"";
    for (const std::string& argument : arguments) commandLine += L" \"" + toWide(argument) + L"\"";
    // The environment of this process with TEMP, TMP and the event file replaced.
    std::wstring environment;
    const std::vector<std::pair<std::wstring, std::wstring>> replaced = {
        {L"TEMP", temp.wstring()}, {L"TMP", temp.wstring()}, {L"MAINTD_EVENT_LOG", events.wstring()}};
    wchar_t* block = ::GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
      bool skip = false;
      for (const auto& [name, value] : replaced)
        skip |= _wcsnicmp(entry, (name + L"=").c_str(), name.size() + 1) == 0;
      if (!skip) environment.append(entry).push_back(L'\0');
    }
    ::FreeEnvironmentStringsW(block);
    for (const auto& [name, value] : replaced) environment.append(name + L"=" + value).push_back(L'\0');
    environment.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                         environment.data(), nullptr, &startup, &process)) {
      ::CloseHandle(process.hThread);
      handle_ = process.hProcess;
      id_ = process.dwProcessId;
    }
  }
  ~Daemon() {
    if (handle_ == nullptr) return;
    if (::WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT) {
      ::TerminateProcess(handle_, 99);
      ::WaitForSingleObject(handle_, 10000);
    }
    ::CloseHandle(handle_);
  }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  bool started() const { return handle_ != nullptr; }
  DWORD id() const { return id_; }
  bool running() const { return ::WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT; }
  // The exit code once it ended within the bound, else -1.
  long long waitForExit(std::chrono::milliseconds bound) const {
    if (::WaitForSingleObject(handle_, static_cast<DWORD>(bound.count())) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    ::GetExitCodeProcess(handle_, &code);
    return code;
  }

 private:
  HANDLE handle_ = nullptr;
  DWORD id_ = 0;
};

class Maintd : public testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("maintd-test-" + std::to_string(platform::currentProcessId()));
    fs::remove_all(dir);
    fs::create_directories(dir / "temp");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  fs::path temp() const { return dir / "temp"; }
  fs::path events() const { return dir / "events.txt"; }

  std::vector<std::string> eventNames() const {
    std::vector<std::string> names;
    std::ifstream in(events());
    for (std::string name, time; in >> name >> time;) names.push_back(name);
    return names;
  }
  bool waitForEvent(const std::string& name, std::chrono::milliseconds bound = 60s) const {
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
      for (const std::string& seen : eventNames())
        if (seen == name) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(50ms);
    }
  }
  std::vector<std::string> temporaryFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp()))
      names.push_back(entry.path().filename().string());
    return names;
  }

  static std::vector<std::string> run(const std::string& program, const std::vector<std::string>& arguments) {
    platform::ProcessRequest request;
    request.program = program;
    request.arguments = arguments;
    const platform::CapturedRun run = platform::runCaptured(request, 60s);
    EXPECT_TRUE(run.exited && run.exitStatus == 0) << program << ": " << run.startError << run.output;
    return linesOf(run.output);
  }

  fs::path dir;
};

// The top-level window of the daemon's window class in process id.
HWND mainWindowOf(DWORD id) {
  struct Search {
    DWORD id;
    HWND found;
  } search{id, nullptr};
  ::EnumWindows(
      [](HWND window, LPARAM lParam) -> BOOL {
        auto* s = reinterpret_cast<Search*>(lParam);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        wchar_t className[64] = {};
        ::GetClassNameW(window, className, 64);
        if (owner == s->id && std::wstring(className) == L"MaintdMainWindow") {
          s->found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

TEST_F(Maintd, ASecondStartHandsOverItsCommandLineShowsTheFirstsWindowAndEnds) {
  Daemon first(temp(), events(), {});
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(waitForEvent("ready")) << "the first copy did not get ready";
  const HWND window = mainWindowOf(first.id());
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(::IsWindowVisible(window));  // it starts hidden
  wchar_t caption[256] = {};
  ::GetWindowTextW(window, caption, 256);
  EXPECT_EQ(toUtf8(caption), MainWindowCaption());

  Daemon second(temp(), dir / "second-events.txt", {"-admin", "参数 有空格"});
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.waitForExit(60s), 0);
  EXPECT_TRUE(waitForEvent("shown", 10s));
  EXPECT_TRUE(first.running());
  EXPECT_TRUE(::IsWindowVisible(window));
  // No request or answer is left.
  EXPECT_EQ(temporaryFiles(), std::vector<std::string>{"SI_maintd_exe"});

  // The close box only hides the window.
  ::SendMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_FALSE(::IsWindowVisible(window));
  EXPECT_TRUE(first.running());

  // The session's end takes the way of "退出程序": the program ends, and
  // its lock file is gone before the message returns (Windows may end the
  // process right after).
  ::SendMessageW(window, WM_ENDSESSION, TRUE, 0);
  EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});
  EXPECT_EQ(first.waitForExit(60s), 0);
}

TEST_F(Maintd, TheCompanionsRequestsAreLoggedCarriedOutAndConfirmedBeforeItsSendReturns) {
  Daemon daemon(temp(), events(), {});
  ASSERT_TRUE(daemon.started());
  ASSERT_TRUE(waitForEvent("ready")) << "the daemon did not get ready";

  const std::string server(AppTitle);
  const std::string reply(ReplyServerID);
  EXPECT_EQ(run(kCompanion, {"--server", server, "--reply", reply, "req:stop_auto_bkup_thread",
                             "req:start_auto_bkup_thread", "req:close"}),
            (std::vector<std::string>{"result=1 replies=1:rsp:OK", "result=1 replies=1:rsp:OK",
                                      "result=1 replies=1:rsp:OK"}));
  EXPECT_EQ(daemon.waitForExit(60s), 0);
  EXPECT_EQ(eventNames().back(), "exit");
  EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});  // the lock file is gone

  // The log from the stop request on: each request in order; the stop has
  // ended the backup thread before the next request (it waits for it), the
  // start has started one (which logs on its own thread, so some time later).
  const std::vector<std::string> log = run(kMaintctl, {"log"});
  size_t from = log.size();
  for (size_t i = 0; i < log.size(); ++i)
    if (log[i].find("收到IPCCLient消息: req:stop_auto_bkup_thread") != std::string::npos) from = i;
  ASSERT_LT(from, log.size()) << "no request in the log";
  const auto position = [&](const std::string& text, size_t after) {
    for (size_t i = after; i < log.size(); ++i)
      if (log[i].find(text) != std::string::npos) return i;
    return log.size();
  };
  EXPECT_NE(log[from].find("[信息] 岚舟电脑维护精灵> "), std::string::npos) << log[from];
  const size_t stopped = position("[信息] 自动备份线程> 自动备份线程已经退出", from);
  const size_t start =
      position("[信息] 岚舟电脑维护精灵> 收到IPCCLient消息: req:start_auto_bkup_thread", from);
  const size_t close = position("[信息] 岚舟电脑维护精灵> 收到IPCCLient消息: req:close", from);
  EXPECT_LT(stopped, start);
  EXPECT_LT(start, close);
  ASSERT_LT(close, log.size());
  EXPECT_LT(position("[信息] 自动备份线程> 自动备份线程已经启动", start), log.size());
}

// The program as Windows and its user see it: a GUI program with no console,
// no DLL beyond the system's, its version from the build stamp, the
// manifest's DPI awareness and rights, its icons.
TEST(MaintdExecutable, IsAWindowsProgramWithItsVersionManifestAndIcons) {
  const std::wstring path = toWide(kMaintd);
  const HMODULE image = ::LoadLibraryExW(path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
  ASSERT_NE(image, nullptr);
  const auto* base = reinterpret_cast<const unsigned char*>(image);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  std::vector<std::string> dlls;
  for (auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       entry->Name != 0; ++entry) {
    std::string name(reinterpret_cast<const char*>(base + entry->Name));
    for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    dlls.push_back(name);
  }
  const std::vector<std::string> system = {"kernel32.dll", "user32.dll",  "gdi32.dll",    "shell32.dll",
                                           "comctl32.dll", "uxtheme.dll", "advapi32.dll", "ole32.dll",
                                           "msvcrt.dll",   "ws2_32.dll",  "shlwapi.dll"};
  // The table was read: every program needs kernel32.dll.
  EXPECT_NE(std::find(dlls.begin(), dlls.end(), "kernel32.dll"), dlls.end());
  for (const std::string& dll : dlls) {
    const bool known =
        std::find(system.begin(), system.end(), dll) != system.end() || dll.rfind("api-ms-win-", 0) == 0;
    EXPECT_TRUE(known) << "maintd.exe needs " << dll << " beside it";
  }

  const HRSRC manifest = ::FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(manifest, nullptr);
  const std::string manifestText(static_cast<const char*>(::LockResource(::LoadResource(image, manifest))),
                                 ::SizeofResource(image, manifest));
  for (const char* needed : {"PerMonitorV2", "true/pm", "asInvoker", "Microsoft.Windows.Common-Controls"})
    EXPECT_NE(manifestText.find(needed), std::string::npos) << needed;
  for (const int icon : {1, 2, 3})
    EXPECT_NE(::FindResourceW(image, MAKEINTRESOURCEW(icon), MAKEINTRESOURCEW(14)), nullptr)
        << "icon " << icon;
  ::FreeLibrary(image);

  DWORD ignored = 0;
  std::vector<char> info(::GetFileVersionInfoSizeW(path.c_str(), &ignored));
  ASSERT_FALSE(info.empty());
  ASSERT_TRUE(::GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
  const auto text = [&](const wchar_t* name) {
    wchar_t* value = nullptr;
    UINT length = 0;
    const std::wstring key = std::wstring(L"\\StringFileInfo\\080404B0\\") + name;
    if (!::VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) || length == 0)
      return std::string();
    return toUtf8(std::wstring_view(value, wcsnlen(value, length)));
  };
  EXPECT_EQ(text(L"FileVersion"), std::string(BuildVersion));
  EXPECT_EQ(text(L"ProductVersion"), std::string(BuildVersion));
  EXPECT_EQ(text(L"ProductName"), std::string(AppTitle));
  EXPECT_EQ(text(L"FileDescription"), std::string(AppTitle));
  EXPECT_EQ(text(L"CompanyName"), std::string(AppVendorNameText));
  EXPECT_EQ(text(L"OriginalFilename"), "maintd.exe");
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // yyyy, mmdd, hhnn, ss of the stamp "yyyy-mm-dd hh:nn:ss".
  const std::string stamp(BuildVersion);
  const auto number = [&](size_t at, size_t digits) { return std::stoi(stamp.substr(at, digits)); };
  EXPECT_EQ(HIWORD(fixed->dwFileVersionMS), number(0, 4));
  EXPECT_EQ(LOWORD(fixed->dwFileVersionMS), number(5, 2) * 100 + number(8, 2));
  EXPECT_EQ(HIWORD(fixed->dwFileVersionLS), number(11, 2) * 100 + number(14, 2));
  EXPECT_EQ(LOWORD(fixed->dwFileVersionLS), number(17, 2));
}

// A copy of program in dir whose manifest leaves the code page alone: what
// a Windows older than 10 1903 makes of the tools, where the manifest's
// UTF-8 code page is not honoured and argv is in the ANSI code page (here
// 1252, where no Chinese character exists).
fs::path copyWithoutUtf8CodePage(const std::string& program, const fs::path& dir) {
  const fs::path copy = dir / fs::path(program).filename();
  fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
  WORD language = 0;
  if (const HMODULE image = ::LoadLibraryExW(copy.wstring().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {
    ::EnumResourceLanguagesW(
        image, MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1),
        [](HMODULE, LPCWSTR, LPCWSTR, WORD found, LONG_PTR into) -> BOOL {
          *reinterpret_cast<WORD*>(into) = found;
          return FALSE;
        },
        reinterpret_cast<LONG_PTR>(&language));
    ::FreeLibrary(image);
  }
  static const char kPlainManifest[] =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\"></assembly>";
  const HANDLE update = ::BeginUpdateResourceW(copy.wstring().c_str(), FALSE);
  EXPECT_NE(update, nullptr);
  EXPECT_TRUE(::UpdateResourceW(update, MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1), language,
                                const_cast<char*>(kPlainManifest), sizeof kPlainManifest - 1));
  EXPECT_TRUE(::EndUpdateResourceW(update, FALSE));
  const HMODULE image = ::LoadLibraryExW(copy.wstring().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  const HRSRC manifest = ::FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  EXPECT_NE(manifest, nullptr);
  if (manifest != nullptr) {
    const std::string text(static_cast<const char*>(::LockResource(::LoadResource(image, manifest))),
                           ::SizeofResource(image, manifest));
    EXPECT_EQ(text.find("activeCodePage"), std::string::npos) << "the code page is still set";
  }
  ::FreeLibrary(image);
  return copy;
}

// The command-line tools take their arguments from the UTF-16 command line:
// a Chinese user name and folder reach them unchanged, as an administrator
// types them and as the daemon hands paths to swap_launcher, also where the
// system ignores the manifest's UTF-8 code page.
TEST(WindowsTools, TakeChineseArgumentsUnchangedWithoutTheManifestsHelp) {
  // Paths in UTF-16 here: this test program's own code page knows no Chinese.
  const fs::path root =
      fs::temp_directory_path() / ("maintd-tools-" + std::to_string(platform::currentProcessId()));
  const fs::path dir = root / L"数据 目录";
  const auto utf8 = [](const fs::path& path) { return toUtf8(path.wstring()); };
  fs::remove_all(root);
  fs::create_directories(dir / L"张三的文档");
  const fs::path maintctl = copyWithoutUtf8CodePage(kMaintctl, root);
  const std::string folder = utf8(dir / L"张三的文档");
  platform::ProcessRequest request;
  request.program = utf8(maintctl);
  request.arguments = {"plan",  "add",    "--user", "张三",       "--time",
                       "07:05", "--path", folder,   "--data-dir", utf8(dir / L"数据")};
  platform::CapturedRun run = platform::runCaptured(request, 60s);
  ASSERT_TRUE(run.exited && run.exitStatus == 0) << run.startError << run.output;
  EXPECT_TRUE(fs::is_directory(dir / L"数据")) << "the data folder under its Chinese name";
  // Read back through a pipe: UTF-8.
  request.arguments = {"plan", "list", "--data-dir", utf8(dir / L"数据")};
  run = platform::runCaptured(request, 60s);
  ASSERT_TRUE(run.exited && run.exitStatus == 0) << run.startError << run.output;
  EXPECT_NE(run.output.find("张三\t07:05\t-\t尚未执行\t" + folder), std::string::npos) << run.output;

  // swap_launcher names the missing program it was handed, whole.
  const fs::path newBuild = dir / L"新版本.exe";
  fs::copy_file(maintctl, newBuild);
  request.program = utf8(copyWithoutUtf8CodePage(fs::absolute(SWAP_LAUNCHER).string(), root));
  request.arguments = {utf8(newBuild), utf8(dir / L"张三的文档" / L"maintd.exe")};
  run = platform::runCaptured(request, 60s);
  EXPECT_TRUE(run.exited && run.exitStatus != 0) << run.startError << run.output;
  EXPECT_NE(run.output.find(request.arguments[1]), std::string::npos) << run.output;
  fs::remove_all(root);
}

// What maintctl prints reaches a console as characters: a code-page-936
// console (Chinese Windows) shows 张三 and 尚未执行, not UTF-8 bytes read as
// GBK.
TEST(WindowsTools, WriteChineseToAConsoleOfAnyCodePage) {
  const fs::path root =
      fs::temp_directory_path() / ("maintd-console-" + std::to_string(platform::currentProcessId()));
  fs::remove_all(root);
  fs::create_directories(root / L"工作资料");
  const std::string data = toUtf8((root / L"data").wstring());
  const std::string folder = toUtf8((root / L"工作资料").wstring());
  platform::ProcessRequest request;
  request.program = kMaintctl;
  request.arguments = {"plan",  "add",    "--user", "张三",       "--time",
                       "02:30", "--path", folder,   "--data-dir", data};
  const platform::CapturedRun added = platform::runCaptured(request, 60s);
  ASSERT_TRUE(added.exited && added.exitStatus == 0) << added.startError << added.output;

  ::FreeConsole();
  if (!::AllocConsole()) GTEST_SKIP() << "no console here (error " << ::GetLastError() << ")";
  ASSERT_TRUE(::SetConsoleOutputCP(936));
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  const HANDLE console =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                    OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(console, INVALID_HANDLE_VALUE);
  std::wstring commandLine = L"\"" + toWide(kMaintctl) + L"\" plan list --data-dir \"" + toWide(data) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = console;
  startup.hStdError = console;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               &startup, &process));
  ASSERT_EQ(::WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
  DWORD exitCode = 1;
  ::GetExitCodeProcess(process.hProcess, &exitCode);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  CONSOLE_SCREEN_BUFFER_INFO screen{};
  ASSERT_TRUE(::GetConsoleScreenBufferInfo(console, &screen));
  std::wstring shown(
      static_cast<size_t>(screen.dwSize.X) * static_cast<size_t>(screen.dwCursorPosition.Y + 1), L' ');
  DWORD read = 0;
  ::ReadConsoleOutputCharacterW(console, shown.data(), static_cast<DWORD>(shown.size()), COORD{0, 0}, &read);
  ::CloseHandle(console);
  ::FreeConsole();
  fs::remove_all(root);
  EXPECT_EQ(exitCode, 0u);
  EXPECT_NE(shown.find(L"张三"), std::wstring::npos) << toUtf8(shown);
  EXPECT_NE(shown.find(L"尚未执行"), std::wstring::npos) << toUtf8(shown);
  EXPECT_NE(shown.find(toWide(folder)), std::wstring::npos) << toUtf8(shown);
}

}  // namespace
