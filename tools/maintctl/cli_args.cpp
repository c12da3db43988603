/*
 * Splits a command's arguments into positional ones and "--" options, and opens the local store
 * they point to. Bad input surfaces as UsageError, from the constructor or from the later checks.
 */
#include "cli_args.h"

#include "dm_localdb/dm_localdb.h"

namespace maintctl {

CliArgs::CliArgs(const std::vector<std::string>& args, const std::set<std::string>& allowed,
                 const std::set<std::string>& flags) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A single dash does not make an option, so "-x" is kept as positional.
    if (arg.rfind("--", 0) != 0) {
      positional_.push_back(arg);
      continue;
    }
    const std::string name = arg.substr(2);
    if (flags.count(name)) {
      // Creates the entry with an empty value, so a flag counts as present without taking the next
      // argument.
      options_[name];
      continue;
    }
    if (!allowed.count(name)) throw UsageError("unknown option " + arg);
    if (i + 1 >= args.size()) throw UsageError("option " + arg + " needs a value");
    // Takes the next argument whatever it looks like, even with leading dashes; a repeated option
    // keeps its last value.
    options_[name] = args[++i];
  }
}

const std::string& CliArgs::Required(const std::string& name) const {
  const auto it = options_.find(name);
  if (it == options_.end()) throw UsageError("missing option --" + name);
  return it->second;
}

std::string CliArgs::Value(const std::string& name, const std::string& fallback) const {
  const auto it = options_.find(name);
  return it == options_.end() ? fallback : it->second;
}

void CliArgs::ExpectPositional(size_t n, const char* what) const {
  if (positional_.size() < n) throw UsageError(std::string("missing ") + what);
  // With n = 1 and two arguments, positional_[1] is the first one too many.
  if (positional_.size() > n) throw UsageError("unexpected argument " + positional_[n]);
}

std::string DataDirArgument(const CliArgs& args) {
  if (!args.Has("data-dir")) return TdmLocalDB::DefaultDataDir();
  if (args.Required("data-dir").empty()) throw UsageError("--data-dir needs a folder");
  return args.Required("data-dir");
}

std::unique_ptr<TdmLocalDB> OpenStore(const CliArgs& args) {
  return std::make_unique<TdmLocalDB>(DataDirArgument(args));
}

}  // namespace maintctl
