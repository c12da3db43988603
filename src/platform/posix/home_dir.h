#pragma once

#include <string>

namespace platform {

// The user's home folder without a trailing "/": $HOME when it is an
// absolute path, else the user database's entry; "" when neither is.
std::string homeDir();

}  // namespace platform
