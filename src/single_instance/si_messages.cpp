/*
 * Turns the messages, parameter lists and file names of the exchange into text or bytes and back,
 * without opening a file. A sender joins its items with encodeParameters and wraps the result with
 * encodeMessage. A reader needs decodeHeader first, then isCompleteMessage with the file's size,
 * and only then decodeParameters on the bytes after the header. decodeHeader checks nothing but
 * the length, so its fields must not be relied on before that second step.
 */
#include "single_instance/si_messages.h"

#include <cstdio>

#include "platform/byte_order.h"

namespace single_instance {

namespace {

bool needsQuotes(std::string_view item) {
  for (const char c : item) {
    // Where char is signed, bytes from 0x80 up are negative; without the cast all non-ASCII text
    // would count as control characters.
    if (static_cast<unsigned char>(c) <= 0x20 || c == ',' || c == '"') return true;
  }
  return false;
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

std::string numberedName(std::string_view id, uint32_t number, std::string_view suffix) {
  // Eight digits and the terminating zero; a 32-bit number never needs more. Number 26 gives
  // "-0000001A" after the id.
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(number));
  std::string name(id);
  name += '-';
  name += hex;
  name += suffix;
  return name;
}

}  // namespace

std::array<uint8_t, kHeaderSize> encodeHeader(const MessageHeader& header) {
  std::array<uint8_t, kHeaderSize> out{};
  out[0] = header.headerVersion;
  out[1] = header.locked ? 1 : 0;
  // The fields follow each other without gaps: 1 + 1 + 4 + 4 + 4 bytes make the 14 of kHeaderSize.
  platform::putInt32LE(&out[2], header.type);
  platform::putInt32LE(&out[6], header.payloadLength);
  platform::putInt32LE(&out[10], header.messageVersion);
  return out;
}

std::optional<MessageHeader> decodeHeader(std::string_view bytes) {
  // Must come first, since the reads below use fixed offsets up to byte 13.
  if (bytes.size() < kHeaderSize) return std::nullopt;
  MessageHeader header;
  header.headerVersion = static_cast<uint8_t>(bytes[0]);
  // Any value but 0 means "still being written".
  header.locked = bytes[1] != 0;
  header.type = platform::getInt32LE(bytes.data() + 2);
  header.payloadLength = platform::getInt32LE(bytes.data() + 6);
  header.messageVersion = platform::getInt32LE(bytes.data() + 10);
  return header;
}

// Comparing the size exactly also rejects a file cut short or with extra bytes: a payload length
// of 5 fits only a file of 19 bytes. The sum is done in 64 bits.
bool isCompleteMessage(const MessageHeader& header, int64_t fileSize) {
  return header.headerVersion == kHeaderVersion && !header.locked &&
         header.messageVersion == kMessageVersion && header.payloadLength >= 0 &&
         header.payloadLength <= kMaxPayload &&
         fileSize == static_cast<int64_t>(kHeaderSize) + header.payloadLength;
}

std::string encodeMessage(int32_t type, std::string_view payload) {
  MessageHeader header;
  header.type = type;
  header.payloadLength = static_cast<int32_t>(payload.size());
  const auto head = encodeHeader(header);
  std::string bytes(head.begin(), head.end());
  bytes.append(payload);
  return bytes;
}

std::string encodeParameters(const std::vector<std::string>& items) {
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += ',';
    const std::string& item = items[i];
    // The items a and b c become a,"b c" so that a separator inside an item cannot split it.
    if (!needsQuotes(item)) {
      text += item;
      continue;
    }
    text += '"';
    for (const char c : item) {
      if (c == '"') text += '"';
      text += c;
    }
    text += '"';
  }
  return text;
}

std::vector<std::string> decodeParameters(std::string_view payload) {
  std::vector<std::string> items;
  // Without this the loop would return one empty item, as it stores an item before it looks for
  // the end.
  if (payload.empty()) return items;
  size_t pos = 0;
  for (;;) {
    std::string item;
    if (pos < payload.size() && payload[pos] == '"') {
      ++pos;
      while (pos < payload.size()) {
        if (payload[pos] == '"') {
          // A doubled quote stands for one quote and does not end the item: "a""b",c gives a"b and
          // c. A missing closing quote lets the item run to the end of the payload.
          if (pos + 1 < payload.size() && payload[pos + 1] == '"') {
            item += '"';
            pos += 2;
            continue;
          }
          ++pos;  // closing quote
          break;
        }
        item += payload[pos++];
      }
    }
    // Unquoted text, or anything a sender put after a closing quote.
    while (pos < payload.size() && payload[pos] != ',') item += payload[pos++];
    items.push_back(std::move(item));
    if (pos >= payload.size()) break;
    // After a final comma the loop runs once more and adds an empty item, so "a," gives two items.
    ++pos;  // the ","
  }
  return items;
}

std::string singleInstanceId(std::string_view executableFileName) {
  std::string id = "SI_";
  for (const char c : executableFileName) {
    // Works byte by byte, so a UTF-8 character of three bytes becomes three underscores. "-" is
    // replaced too, which keeps it free as the mark between id and number.
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    id += keep ? c : '_';
  }
  return id;
}

std::string requestFileName(std::string_view id, uint32_t number) {
  return numberedName(id, number, "");
}
std::string takenFileName(std::string_view id, uint32_t number) {
  return numberedName(id, number, "-t");
}
std::string responseFileName(std::string_view id, uint32_t number) {
  return numberedName(id, number, "-r");
}

bool isExchangeFileName(std::string_view id, std::string_view name) {
  // The length test keeps name[id.size()] in range and asks for at least one character after the
  // "-". The "-" itself keeps files of "SI_ab" from matching the id "SI_a".
  return name.size() > id.size() + 1 && name.substr(0, id.size()) == id && name[id.size()] == '-';
}

std::optional<uint32_t> requestNumberOf(std::string_view id, std::string_view name) {
  // Nine is the "-" and its eight digits; with fewer, the digits would reach back into the id.
  if (!isExchangeFileName(id, name) || name.size() < id.size() + 9) return std::nullopt;
  const std::string_view hex = name.substr(name.size() - 8);
  // Names ending in "-t" or "-r" fail here: in "SI_a-0000001A-t" the ninth character from the end
  // is a "0".
  if (name[name.size() - 9] != '-') return std::nullopt;
  uint32_t number = 0;
  for (const char c : hex) {
    if (!isHexDigit(c)) return std::nullopt;
    // isHexDigit has passed, so anything above '9' is a letter, and | 0x20 makes it lower case:
    // "1A" gives 1 * 16 + 10 = 26.
    const uint32_t digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    number = number * 16 + digit;
  }
  return number;
}

}  // namespace single_instance
