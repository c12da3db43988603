// maintctl ipc: the control channel as the companion program uses it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "app_def/app_def.h"
#include "cli_args.h"
#include "command_groups.h"
#include "platform/console.h"
#include "platform/message_channel.h"

namespace maintctl {

namespace {

// Positional 0 is "send" and positional 1 the text, so a text with spaces has to be quoted as one
// argument.
int sendRequest(const CliArgs& args) {
  args.ExpectPositional(2, "TEXT");
  const std::string& text = args.Positional()[1];
  std::string reason;
  // A daemon that failed or timed out and a missing daemon get different messages, but both exit
  // with 1; only Handled gives 0.
  switch (platform::sendMessage(std::string(AppTitle), platform::kTextMessage, text,
                                args.Value("channel-dir"), platform::kNoTimeout, &reason)) {
    case platform::SendResult::Handled:
      return 0;
    case platform::SendResult::Failed:
    case platform::SendResult::TimedOut:
      platform::writeText(stderr, "maintctl: the daemon could not handle \"" + text + "\": " + reason + "\n");
      return 1;
    case platform::SendResult::NoServer:
      break;
  }
  platform::writeText(stderr, "maintctl: no daemon serves the control channel: " + reason + "\n");
  return 1;
}

// Serves the reply channel and prints every message received, one per line,
// until --count messages came (default: until the process is ended).
int serveReplies(const CliArgs& args) {
  args.ExpectPositional(1, "");
  // Stays -1 without --count, and the loop below then never ends by itself.
  long count = -1;
  if (args.Has("count")) {
    const std::string& value = args.Required("count");
    char* end = nullptr;
    count = std::strtol(value.c_str(), &end, 10);
    // strtol stops at the first character it cannot use: "5x" leaves end at "x" and is refused, as
    // are 0 and negative numbers.
    if (value.empty() || *end != '\0' || count < 1) throw UsageError("invalid --count \"" + value + "\"");
  }
  std::mutex mutex;
  long received = 0;
  platform::MessageServer server;
  // The handler uses mutex and received by reference; both are declared before the server and so
  // outlive it.
  server.start(
      std::string(ReplyServerID),
      [&](uint32_t, const std::string& payload) {
        const std::lock_guard<std::mutex> lock(mutex);
        platform::writeText(stdout, payload + "\n");
        // Flushed per message, so a reader on a pipe sees each one at once.
        std::fflush(stdout);
        ++received;
        return true;
      },
      args.Value("channel-dir"));
  for (;;) {
    {
      // The inner block frees the mutex before the sleep; otherwise the handler would have to wait
      // it out.
      const std::lock_guard<std::mutex> lock(mutex);
      if (count > 0 && received >= count) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  server.stop();
  return 0;
}

}  // namespace

// The subcommand is taken from the positional arguments, so options may stand before it, as in
// "ipc --channel-dir DIR send TEXT".
int RunIpcCommand(const std::vector<std::string>& argv) {
  const CliArgs args(argv, {"count", "channel-dir"});
  if (args.Positional().empty()) throw UsageError("missing subcommand");
  const std::string& command = args.Positional()[0];
  if (command == "send") return sendRequest(args);
  if (command == "reply-server") return serveReplies(args);
  throw UsageError("unknown subcommand \"" + command + "\"");
}

}  // namespace maintctl
