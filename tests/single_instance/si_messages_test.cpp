/*
 * Checks the file format, parameter text and file names by which program instances exchange
 * messages. A message is a 14-byte header followed by its payload: encodeMessage builds the whole
 * file, decodeHeader reads the header fields, and isCompleteMessage then judges them against the
 * file's size. Parameters travel as comma-separated text, and file names carry the instance
 * identifier and a request number. Expected bytes are written out by hand, so an error shared by
 * encoder and decoder still shows.
 */
#include "single_instance/si_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace single_instance;
using namespace std::string_literals;

namespace {

// Builds bytes from a list of values 0..255.
std::string bytes(std::initializer_list<int> values) {
  // Appending value by value keeps the zero bytes, at which a string built from a plain literal
  // would end.
  std::string out;
  for (const int v : values) out += static_cast<char>(v);
  return out;
}

struct MessageCase {
  const char* name;
  int32_t type;
  std::string payload;
  std::string expected;  // the whole file, built by hand
};

// Byte 0 is the header version, byte 1 the lock flag, bytes 2 to 5 the type, 6 to 9 the payload
// length and 10 to 13 the message version. Numbers are stored lowest byte first: 0x01020304
// becomes 4, 3, 2, 1, and -3 becomes FD FF FF FF.
TEST(SiMessageBytes, WholeFileOfEachTypeMatchesTheLayout) {
  const MessageCase cases[] = {
      {"check", -1, "", bytes({2, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"answer", -2, "", bytes({2, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"parameters", -3, "a,\"b c\"",
       bytes({2, 0, 0xFD, 0xFF, 0xFF, 0xFF, 7, 0, 0, 0, 0, 0, 0, 0}) + "a,\"b c\""},
      {"removed", -4, "", bytes({2, 0, 0xFC, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"custom", 0x01020304, "xy", bytes({2, 0, 4, 3, 2, 1, 2, 0, 0, 0, 0, 0, 0, 0}) + "xy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encodeMessage(c.type, c.payload), c.expected);
    const auto header = decodeHeader(c.expected);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->type, c.type);
    EXPECT_EQ(header->payloadLength, static_cast<int32_t>(c.payload.size()));
    EXPECT_TRUE(isCompleteMessage(*header, static_cast<int64_t>(c.expected.size())));
  }
}

// The length takes more than one byte here: 300 is 0x012C, stored as 2C 01.
TEST(SiMessageBytes, LockedHeaderWhileWriting) {
  MessageHeader h;
  h.locked = true;
  h.type = -3;
  h.payloadLength = 300;
  const auto out = encodeHeader(h);
  EXPECT_EQ(std::string(out.begin(), out.end()),
            bytes({2, 1, 0xFD, 0xFF, 0xFF, 0xFF, 0x2C, 0x01, 0, 0, 0, 0, 0, 0}));
}

TEST(SiMessageBytes, ReaderRejectsIncompleteOrForeignFiles) {
  // Each bad file below departs from this one in its header or its length.
  const std::string good = bytes({2, 0, 0xFD, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0, 0, 0, 0, 0}) + "abc";
  struct Bad {
    const char* name;
    std::string file;
  } cases[] = {
      {"header version 1", bytes({1, 0, 0xFD, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0, 0, 0, 0, 0}) + "abc"},
      {"lock flag set", bytes({2, 1, 0xFD, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0, 0, 0, 0, 0}) + "abc"},
      {"message version 1", bytes({2, 0, 0xFD, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0, 1, 0, 0, 0}) + "abc"},
      {"payload shorter than announced",
       bytes({2, 0, 0xFD, 0xFF, 0xFF, 0xFF, 4, 0, 0, 0, 0, 0, 0, 0}) + "abc"},
      {"payload longer than announced",
       bytes({2, 0, 0xFD, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 0, 0, 0, 0}) + "abc"},
      {"negative length", bytes({2, 0, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0})},
      {"huge length", bytes({2, 0, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0})},
  };
  const auto goodHeader = decodeHeader(good);
  ASSERT_TRUE(goodHeader);
  EXPECT_TRUE(isCompleteMessage(*goodHeader, static_cast<int64_t>(good.size())));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto header = decodeHeader(c.file);
    // The header of a bad file still decodes; refusing it is the task of isCompleteMessage, so a
    // reader has to call both.
    ASSERT_TRUE(header);
    EXPECT_FALSE(isCompleteMessage(*header, static_cast<int64_t>(c.file.size())));
  }
  // 13 bytes are one short of a header.
  EXPECT_FALSE(decodeHeader(good.substr(0, 13)));
  // A payload over the limit is refused even when the file really is that big.
  MessageHeader big;
  // The size passed below matches the header exactly, so only the limit can cause the refusal. The
  // sum is made in 64 bits.
  big.payloadLength = kMaxPayload + 1;
  EXPECT_FALSE(isCompleteMessage(big, static_cast<int64_t>(kHeaderSize) + big.payloadLength));
}

// An item is quoted when it holds a space, comma, quote or control character such as a tab, and
// its inner quotes are doubled; UTF-8 text and 0x7F stay bare. An empty item leaves nothing after
// its comma, so "exe," reads back as two items.
TEST(SiParameters, QuotingOfItems) {
  const struct {
    std::vector<std::string> items;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{"/usr/bin/maintd"}, "/usr/bin/maintd"},
      {{"/opt/m d/maintd", "-admin"}, "\"/opt/m d/maintd\",-admin"},
      {{"exe", "a,b"}, "exe,\"a,b\""},
      {{"exe", "say \"hi\""}, "exe,\"say \"\"hi\"\"\""},
      {{"exe", "\"", "x"}, "exe,\"\"\"\",x"},
      {{"exe", "tab\there"}, "exe,\"tab\there\""},
      {{"exe", "中文参数"}, "exe,中文参数"},
      {{"exe", "\x7f"}, "exe,\x7f"},
      {{"exe", ""}, "exe,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(encodeParameters(c.items), c.text);
    EXPECT_EQ(decodeParameters(c.text), c.items);
  }
  // The NUL byte needs quotes too.
  EXPECT_EQ(encodeParameters({"a\0b"s}), "\"a\0b\""s);
  EXPECT_EQ(decodeParameters("\"a\0b\""s), std::vector<std::string>{"a\0b"s});
}

// A missing closing quote ends the item at the end of the text, text after a closing quote joins
// the same item, and two commas separate three empty items.
TEST(SiParameters, LenientWithTextItDidNotWrite) {
  EXPECT_EQ(decodeParameters("\"unterminated"), std::vector<std::string>{"unterminated"});
  EXPECT_EQ(decodeParameters("\"ab\"cd,e"), (std::vector<std::string>{"abcd", "e"}));
  EXPECT_EQ(decodeParameters(",,"), (std::vector<std::string>{"", "", ""}));
}

// Bytes other than letters and digits become "_" one by one. The number is written as eight
// uppercase hex digits with leading zeros; "-t" marks a taken request and "-r" a response.
TEST(SiNames, IdentifierAndFileNames) {
  EXPECT_EQ(singleInstanceId("tool.exe"), "SI_tool_exe");
  EXPECT_EQ(singleInstanceId("maintd"), "SI_maintd");
  EXPECT_EQ(singleInstanceId("my-app v2.exe"), "SI_my_app_v2_exe");
  EXPECT_EQ(singleInstanceId("维护.exe"), "SI________exe");  // six bytes of UTF-8, the dot
  EXPECT_EQ(requestFileName("SI_x", 0x1A2B), "SI_x-00001A2B");
  EXPECT_EQ(takenFileName("SI_x", 0x7FFFFFFF), "SI_x-7FFFFFFF-t");
  EXPECT_EQ(responseFileName("SI_x", 0xabcdef), "SI_x-00ABCDEF-r");
}

// Exchange files are the wider group: the identifier, "-" and at least one more character. A
// request must also end in eight hex digits of either case, which give its number, so
// "SI_x-junk-7FFFFFFF" counts and a name ending in "-t" does not.
TEST(SiNames, WhichFilesAreRequests) {
  const struct {
    const char* name;
    bool exchange;
    bool request;
    uint32_t number;
  } cases[] = {
      {"SI_x-00001A2B", true, true, 0x1A2B},
      {"SI_x-00001a2b", true, true, 0x1A2B},
      {"SI_x-junk-7FFFFFFF", true, true, 0x7FFFFFFF},
      {"SI_x-00001A2B-t", true, false, 0},
      {"SI_x-00001A2B-r", true, false, 0},
      {"SI_x-0001A2B", true, false, 0},
      {"SI_x-0000GA2B", true, false, 0},
      {"SI_x", false, false, 0},
      {"SI_x-", false, false, 0},
      {"SI_x_y-00001A2B", false, false, 0},
      {"SI_-00001A2B", false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isExchangeFileName("SI_x", c.name), c.exchange);
    const auto number = requestNumberOf("SI_x", c.name);
    EXPECT_EQ(number.has_value(), c.request);
    // The number in rows that are no requests is a filler and is not compared.
    if (number) {
      EXPECT_EQ(*number, c.number);
    }
  }
}

}  // namespace
