// maintctl table dump FILE | load FILE: a table file as a JSON document.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "cli_args.h"
#include "command_groups.h"
#include "dm_localdb/mem_table.h"
#include "dm_localdb/table_lock.h"
#include "platform/console.h"
#include "platform/exclusive_file.h"
#include "platform/file_ops.h"
#include "table_json.h"

namespace maintctl {

namespace {

constexpr auto LockWait = std::chrono::seconds(5);

int dump(const std::string& fileName) {
  if (!platform::fileExists(fileName)) throw std::runtime_error("no table file \"" + fileName + "\"");
  // Files are replaced by renaming a complete new file over them, so a
  // reader needs no lock to see one whole version.
  TMemTable table(fileName, {});
  table.OpenFromFile();
  const std::string text = TableToJson(table).dump(1, ' ', true, nlohmann::json::error_handler_t::replace);
  return platform::writeText(stdout, text + "\n") && std::fflush(stdout) == 0 ? 0 : 1;
}

int load(const std::string& fileName) {
  const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(input);
  } catch (const nlohmann::json::parse_error& e) {
    throw std::runtime_error(std::string("malformed JSON: ") + e.what());
  }
  std::unique_ptr<TMemTable> table = TableFromJson(document, fileName);
  // Everything is checked; now replace the file under the table's lock
  // (a document without records deletes it).
  table->HoldLock(AcquireTableLock(fileName, std::chrono::steady_clock::now() + LockWait));
  table->StoreToFile();
  return 0;
}

}  // namespace

int RunTableCommand(const std::vector<std::string>& argv) {
  const CliArgs args(argv, {});
  if (args.Positional().empty()) throw UsageError("missing subcommand");
  const std::string& command = args.Positional()[0];
  if (command != "dump" && command != "load") throw UsageError("unknown subcommand \"" + command + "\"");
  args.ExpectPositional(2, "FILE");
  const std::string& fileName = args.Positional()[1];
  if (fileName.empty()) throw UsageError("FILE must not be empty");
  return command == "dump" ? dump(fileName) : load(fileName);
}

}  // namespace maintctl
