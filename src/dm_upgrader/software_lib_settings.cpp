/*
 * Turns option-file text into connection, upgrade and fleet settings. ReadSoftwareLibSettings
 * loads the file through platform::readPrivateFile, hands the text to ParseSoftwareLibSettings and
 * turns a parse error into the problem field of otherwise default settings. The parser goes line
 * by line, remembers the current group, and leaves quoting, numbers, on/off words and lists to
 * small helpers. Malformed input travels upward from them as std::invalid_argument.
 */
#include "dm_upgrader/software_lib_settings.h"

#include <charconv>
#include <stdexcept>

#include "app_cfg/app_cfg.h"
#include "platform/paths.h"
#include "platform/private_file.h"

namespace {

std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// An option's value as the MySQL tools read it: quoted ('…' or "…") with
// backslash escapes, or unquoted up to a '#' comment.
std::string optionValue(std::string_view raw) {
  raw = trim(raw);
  // Two characters are the least a quoted value can have, so a lone quote mark is taken as an
  // ordinary value.
  if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'')) {
    const char quote = raw.front();
    std::string value;
    for (size_t i = 1; i < raw.size(); ++i) {
      char c = raw[i];
      // Whatever follows the closing quote is dropped: "a#b" # note gives a#b.
      if (c == quote) return value;
      if (c == '\\' && i + 1 < raw.size()) {
        // The index moves on to the escaped character here, so an escaped quote mark is added to
        // the value and not taken for the closing one.
        switch (raw[++i]) {
          case 'n':
            c = '\n';
            break;
          case 't':
            c = '\t';
            break;
          case 'r':
            c = '\r';
            break;
          case 'b':
            c = '\b';
            break;
          case 's':
            c = ' ';
            break;
          default:
            c = raw[i];
            break;
        }
      }
      value += c;
    }
    throw std::invalid_argument("a quoted value is not closed");
  }
  // An unquoted # ends the value even inside a word: ab#cd gives ab, so a password containing #
  // has to be quoted.
  const size_t comment = raw.find('#');
  if (comment != std::string_view::npos) raw = trim(raw.substr(0, comment));
  return std::string(raw);
}

// Option names: '-' and '_' are the same, as for the MySQL tools.
std::string optionName(std::string_view raw) {
  std::string name(trim(raw));
  for (char& c : name)
    if (c == '-') c = '_';
  return name;
}

template <typename T>
T numberValue(const std::string& name, const std::string& value, T low, T high) {
  T number{};
  // from_chars stops at the first character that does not fit, so comparing end with the end of
  // the value is what rejects 3306x. It also fails on an empty value, a leading space or a plus
  // sign.
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc() || end != value.data() + value.size() || number < low || number > high)
    throw std::invalid_argument("the value of " + name + " is not a number from " + std::to_string(low) +
                                " to " + std::to_string(high));
  return number;
}

bool onOffValue(const std::string& name, const std::string& value) {
  if (value == "on" || value == "1") return true;
  if (value == "off" || value == "0") return false;
  throw std::invalid_argument("the value of " + name + " is neither on nor off");
}

std::vector<std::string> commaList(std::string_view text) {
  std::vector<std::string> items;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    // With no comma left, substr takes the rest. Blank items are skipped: "K1, ,K2," gives K1 and
    // K2.
    const std::string_view item = trim(text.substr(0, comma));
    if (!item.empty()) items.emplace_back(item);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return items;
}

}  // namespace

void WipeSecret(std::string& secret) {
  // Writing through a volatile pointer keeps the compiler from dropping the zeroing as stores
  // nobody reads.
  volatile char* bytes = secret.data();
  for (size_t i = 0; i < secret.size(); ++i) bytes[i] = 0;
  secret.clear();
}

std::string SoftwareLibSettingsPath() {
  return platform::joinPath(AppConfigDir(), SoftwareLibSettingsFileName);
}

SoftwareLibSettings ParseSoftwareLibSettings(std::string_view text) {
  SoftwareLibSettings settings;
  std::string group;
  size_t lineNo = 0;
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    const std::string_view line = trim(text.substr(0, eol));
    // The last line may lack a newline; npos + 1 would wrap to 0, and the loop would then never
    // advance.
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    ++lineNo;
    if (line.empty() || line.front() == '#' || line.front() == ';' || line.front() == '!') continue;
    if (line.front() == '[') {
      if (line.back() != ']')
        throw std::invalid_argument("line " + std::to_string(lineNo) + ": a group lacks its ']'");
      // The test above also stops a lone "[", so the size is at least 2 and the subtraction cannot
      // wrap. Groups are normalised like names: [software-lib] equals [software_lib].
      group = optionName(line.substr(1, line.size() - 2));
      continue;
    }
    const size_t equals = line.find('=');
    // Without an equals sign the whole line is the name and the value is empty, which a number or
    // on/off setting then rejects.
    const std::string name = optionName(line.substr(0, equals));
    std::string value;
    try {
      value = equals == std::string_view::npos ? std::string() : optionValue(line.substr(equals + 1));
    } catch (const std::invalid_argument& e) {
      // The value itself is never quoted back: it may be the password.
      throw std::invalid_argument("line " + std::to_string(lineNo) + ": " + e.what());
    }
    // Unknown groups and names are ignored, but their values have already been through
    // optionValue, so an unclosed quote there still fails the whole file. Where a name is
    // repeated, the later value replaces the earlier one.
    if (group == "software_lib") {
      if (name == "host")
        settings.host = value;
      else if (name == "port")
        settings.port = numberValue<unsigned>(name, value, 1, 65535);
      else if (name == "user")
        settings.user = value;
      else if (name == "password")
        settings.password = value;
      else if (name == "ssl")
        settings.ssl = onOffValue(name, value);
      else if (name == "ssl_ca")
        settings.sslCa = value;
    } else if (group == "upgrade") {
      if (name == "public_key") {
        // Repeated public_key lines add to the list instead of replacing it.
        for (std::string& key : commaList(value)) settings.publicKeys.push_back(std::move(key));
      } else if (name == "rollout_spread_minutes") {
        settings.rolloutSpreadMinutes = numberValue<int>(name, value, 0, 10080);
      }
    } else if (group == "fleet") {
      if (name == "report") settings.fleetReport = onOffValue(name, value);
    }
  }
  return settings;
}

SoftwareLibSettings ReadSoftwareLibSettings(const std::string& path) {
  std::string text;
  bool missing = false;
  std::string reason;
  if (!platform::readPrivateFile(path, text, missing, &reason)) {
    SoftwareLibSettings settings;
    if (!missing) settings.problem = "软件库设置文件未被使用：" + reason;
    return settings;
  }
  // The text holds the password: wiped whatever the parse gives.
  struct Wipe {
    std::string& text;
    ~Wipe() { WipeSecret(text); }
  } wipe{text};
  try {
    return ParseSoftwareLibSettings(text);
  } catch (const std::invalid_argument& e) {
    // A fresh object is returned, so values read before the bad line are not used, and the
    // non-empty problem makes HasServer false.
    SoftwareLibSettings settings;
    settings.problem = "软件库设置文件未被使用：" + path + ": " + e.what();
    return settings;
  }
}
