/*
 * Builds the list of accepted public keys, the built-in key first and then the listed ones, each
 * passing through addKey, which trims, validates and drops repeats.
 */
#include "self_upgrade/trusted_keys.h"

#include <algorithm>

#include "self_upgrade/signature.h"

#ifndef MAINTD_UPGRADE_PUBLIC_KEY
#define MAINTD_UPGRADE_PUBLIC_KEY ""
#endif

namespace {

std::string trimmed(const std::string& text) {
  const char* space = " \t\r\n";
  const size_t first = text.find_first_not_of(space);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

void addKey(TTrustedKeys& result, const std::string& text) {
  const std::string key = trimmed(text);
  if (key.empty()) return;
  // Only valid keys are checked for repeats; an invalid text listed twice is reported twice.
  if (!IsPublicKeyText(key)) {
    result.rejected.push_back(key);
  } else if (std::find(result.keys.begin(), result.keys.end(), key) == result.keys.end()) {
    result.keys.push_back(key);
  }
}

}  // namespace

std::string BuiltInPublicKey() {
  return MAINTD_UPGRADE_PUBLIC_KEY;
}

TTrustedKeys TrustedKeys(const std::string& listedKeys) {
  TTrustedKeys result;
  addKey(result, BuiltInPublicKey());
  for (size_t start = 0;;) {
    const size_t comma = listedKeys.find(',', start);
    // For the last piece comma is npos, and substr cuts the oversized length at the end of the
    // text. "a,,b" yields "a", "" and "b", and addKey ignores the empty one.
    addKey(result, listedKeys.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return result;
}
