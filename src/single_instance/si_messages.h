#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The byte formats of the single-instance exchange: identifier, file names,
// the 14-byte message header and the parameters payload. Pure functions.

namespace single_instance {

// Message types.
inline constexpr int32_t kMsgCheck = -1;        // second -> first: are you alive?
inline constexpr int32_t kMsgCheckAnswer = -2;  // first -> second: answer to a check
inline constexpr int32_t kMsgParameters = -3;   // second -> first: the command line
inline constexpr int32_t kMsgRemoved = -4;      // second -> first: removed without effect

inline constexpr uint8_t kHeaderVersion = 2;
inline constexpr int32_t kMessageVersion = 0;
inline constexpr size_t kHeaderSize = 14;
// Largest payload a reader accepts; anything bigger is malformed. A command
// line never comes near it.
inline constexpr int32_t kMaxPayload = 1 << 20;

struct MessageHeader {
  uint8_t headerVersion = kHeaderVersion;
  bool locked = false;  // true while the file is being written
  int32_t type = 0;
  int32_t payloadLength = 0;
  int32_t messageVersion = kMessageVersion;
};

// Little-endian, no padding: version, lock flag, type, payload length, message version.
std::array<uint8_t, kHeaderSize> encodeHeader(const MessageHeader& header);
// Decodes the first 14 bytes; nullopt when fewer are given.
std::optional<MessageHeader> decodeHeader(std::string_view bytes);
// A header a reader accepts for a file of fileSize bytes: version 2, lock
// flag 0, message version 0, a payload length in 0..kMaxPayload that is
// exactly what follows the header.
bool isCompleteMessage(const MessageHeader& header, int64_t fileSize);

// A whole message file as it looks when complete (lock flag 0).
std::string encodeMessage(int32_t type, std::string_view payload);

// Command-line items joined with ","; an item holding a byte 0x00..0x20, a ","
// or a '"' is enclosed in '"' with inner quotes doubled.
std::string encodeParameters(const std::vector<std::string>& items);
// The inverse of encodeParameters; "" gives an empty list.
std::vector<std::string> decodeParameters(std::string_view payload);

// "SI_" + executable file name with every byte that is not an ASCII letter,
// digit or "_" replaced by "_".
std::string singleInstanceId(std::string_view executableFileName);

// ID-NNNNNNNN with NNNNNNNN eight upper-case hexadecimal digits.
std::string requestFileName(std::string_view id, uint32_t number);
std::string takenFileName(std::string_view id, uint32_t number);     // ID-NNNNNNNN-t
std::string responseFileName(std::string_view id, uint32_t number);  // ID-NNNNNNNN-r

// True for names of the form ID + "-" + anything: the files the guard owns.
bool isExchangeFileName(std::string_view id, std::string_view name);
// The request number of a file named ID-...-NNNNNNNN (ending in "-" and eight
// hexadecimal digits); nullopt for any other name.
std::optional<uint32_t> requestNumberOf(std::string_view id, std::string_view name);

}  // namespace single_instance
