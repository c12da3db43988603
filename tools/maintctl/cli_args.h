#pragma once

#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

class TdmLocalDB;

namespace maintctl {

// A wrong command line; the message is shown with the usage.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "--name value" options, "--name" flags and positional arguments of one
// subcommand.
class CliArgs {
 public:
  // Throws UsageError for an option in neither set or an option of allowed
  // without its value.
  CliArgs(const std::vector<std::string>& args, const std::set<std::string>& allowed,
          const std::set<std::string>& flags = {});

  const std::vector<std::string>& Positional() const { return positional_; }
  // An option given with its value, or a flag given.
  bool Has(const std::string& name) const { return options_.count(name) != 0; }
  // Throws UsageError when the option is missing.
  const std::string& Required(const std::string& name) const;
  std::string Value(const std::string& name, const std::string& fallback = {}) const;
  // Throws UsageError unless there are exactly n positional arguments.
  void ExpectPositional(size_t n, const char* what) const;

 private:
  std::vector<std::string> positional_;
  std::map<std::string, std::string> options_;
};

// The data folder: --data-dir when given (an empty one is a usage error),
// else the user's (TdmLocalDB::DefaultDataDir()).
std::string DataDirArgument(const CliArgs& args);

// The store on DataDirArgument(args).
std::unique_ptr<TdmLocalDB> OpenStore(const CliArgs& args);

}  // namespace maintctl
