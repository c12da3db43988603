#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

// Environment settings for the backup's git commands. git never waits for a
// person: no terminal prompt, no password dialog (askpass programs, the
// credential manager), and ssh in batch mode unless the user chose an ssh
// command of his own. git speaks English whatever the user's language, since
// the plan run reads its status text. lookup tells the value of a variable of
// the daemon's environment ("" when unset).
std::vector<std::pair<std::string, std::string>> GitCommandEnvironment(
    const std::function<std::string(const char*)>& lookup);
