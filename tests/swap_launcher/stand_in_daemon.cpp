// A daemon stand-in for the swap under Windows, where a test cannot start a
// script: a copy of this program with a line appended to its bytes says how
// that copy behaves, so two copies differ like two builds:
//   #stand-in tag=new;version=2021-06-10 08:00:00;hold_ms=1500;lock=1
// It notes its path in STAND_IN_DATA_DIR/started-TAG, takes the
// single-instance lock in STAND_IN_LOCK_DIR when lock=1, confirms an upgrade
// recorded for its version (none when version is empty), holds the lock hold_ms, and ends (exit 1 at once
// for hold_ms=0 and lock=0: a build that crashes at start).
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "platform/exclusive_file.h"
#include "platform/paths.h"
#include "self_upgrade/pending_upgrade.h"
#include "single_instance/si_messages.h"

namespace {

std::map<std::string, std::string> behaviour(const std::string& program) {
  std::ifstream in(platform::utf8Path(program), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::map<std::string, std::string> fields;
  const size_t start = bytes.rfind("\n#stand-in ");
  if (start == std::string::npos) return fields;
  std::istringstream line(bytes.substr(start + 11, bytes.find('\n', start + 1) - start - 11));
  for (std::string field; std::getline(line, field, ';');)
    if (const size_t eq = field.find('='); eq != std::string::npos)
      fields[field.substr(0, eq)] = field.substr(eq + 1);
  return fields;
}

}  // namespace

int main() {
  const std::string program = platform::executablePath();
  auto fields = behaviour(program);
  const std::string dataDir = platform::environmentVariable("STAND_IN_DATA_DIR");
  const std::string lockDir = platform::environmentVariable("STAND_IN_LOCK_DIR");
  std::ofstream(platform::utf8Path(platform::joinPath(dataDir, "started-" + fields["tag"])),
                std::ios::app | std::ios::binary)
      << program << "\n";
  platform::ExclusiveFile lock;
  if (fields["lock"] == "1") {
    const std::string lockFile =
        platform::joinPath(lockDir, single_instance::singleInstanceId(platform::fileNameOf(program)));
    if (!lock.open(lockFile, platform::ExclusiveFile::Mode::CreateOrTruncate)) return 3;
    if (!fields["version"].empty()) ConfirmPendingUpgrade(dataDir, program, fields["version"]);
  } else if (fields["hold_ms"] == "0") {
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(fields["hold_ms"])));
  return 0;
}
