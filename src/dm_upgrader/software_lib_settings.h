#pragma once

#include <string>
#include <string_view>
#include <vector>

// Connection settings of the software library and the upgrade's own
// settings, from the file software_lib.cnf in the configuration directory.
// The file has the option-file syntax of the MySQL tools:
//
//   [software_lib]
//   host=db.example.local
//   port=3306
//   user=maintd_reader
//   password=secret
//   ssl=on
//   ssl_ca=/etc/ssl/company-ca.pem
//   [upgrade]
//   public_key=KEY1,KEY2
//   rollout_spread_minutes=60
//   [fleet]
//   report=off
//
// It holds a password, so it is used only when no other user can read it.

inline constexpr std::string_view SoftwareLibSettingsFileName = "software_lib.cnf";

struct SoftwareLibSettings {
  // [software_lib]
  std::string host;           // "" : the library counts as unreachable
  unsigned port = 0;          // 0 : the client library's default
  std::string user = "root";  // default when the file names none
  std::string password;       // never to be logged, shown or put in an error text
  // TLS: "ssl=on" encrypts the connection; "ssl_ca=FILE" (implies ssl)
  // also verifies the server's certificate and name against that CA.
  bool ssl = false;
  std::string sslCa;

  // [upgrade]
  std::vector<std::string> publicKeys;  // trusted keys, in the file's order
  int rolloutSpreadMinutes = 0;

  // [fleet]
  bool fleetReport = true;  // report=off: the daemon sends no fleet report

  // Why the file was not used (refused because others can read it, not a
  // regular file, unreadable, malformed value); names the file, never holds
  // the password. "" when the file was read or does not exist. The caller
  // logs it once as an error.
  std::string problem;

  bool HasServer() const { return problem.empty() && !host.empty(); }
};

// Overwrites the bytes of a secret before it is released.
void WipeSecret(std::string& secret);

// Path of the settings file: AppConfigDir() + "software_lib.cnf".
std::string SoftwareLibSettingsPath();

// Reads the settings file at path. A missing file gives default settings
// with no problem; a file others can read, or one that cannot be read or
// parsed, gives default settings with the problem set. Never throws.
SoftwareLibSettings ReadSoftwareLibSettings(const std::string& path);
inline SoftwareLibSettings ReadSoftwareLibSettings() {
  return ReadSoftwareLibSettings(SoftwareLibSettingsPath());
}

// The parsing alone, on the file's text. Throws std::invalid_argument with a
// reason (which never quotes a password) when a value is malformed.
SoftwareLibSettings ParseSoftwareLibSettings(std::string_view text);
