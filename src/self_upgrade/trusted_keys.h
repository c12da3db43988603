#pragma once

#include <string>
#include <vector>

// The public keys a downloaded build must be signed with: the key fixed at
// build time (CMake option MAINTD_UPGRADE_PUBLIC_KEY, none by default) and
// the keys an administrator lists, comma-separated, in the settings file.
struct TTrustedKeys {
  std::vector<std::string> keys;      // valid keys, in order, without repeats
  std::vector<std::string> rejected;  // listed texts that are no public key
};
TTrustedKeys TrustedKeys(const std::string& listedKeys);

// The key fixed at build time, "" when none.
std::string BuiltInPublicKey();
