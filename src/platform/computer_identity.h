#pragma once

#include <string>

namespace platform {

// The computer's name as the network knows it (the host name without its
// domain), UTF-8; "" when the system cannot tell.
std::string computerName();

// The account name of the user this process runs as, UTF-8; "" when the
// system cannot tell.
std::string osUserName();

}  // namespace platform
