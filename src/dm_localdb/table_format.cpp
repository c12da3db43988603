#include "dm_localdb/table_format.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "dm_localdb/mem_table.h"
#include "dm_localdb/table_errors.h"
#include "dm_localdb/table_image.h"
#include "platform/byte_order.h"

namespace {

// Days from 0001-01-01 to 1899-12-30.
constexpr int64_t DateDelta = 693594;
// Smallest possible field-definition entry: name length, size, type, flag.
constexpr size_t MinFieldEntryBytes = 16;
// Records go to the file in pieces of about this size: a piece is still in
// the processor's cache when it is written after its check.
constexpr size_t PieceBytes = 64 * 1024;

// Sequential reader over a file image with the format's error messages.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  size_t pos() const { return pos_; }
  size_t left() const { return bytes_.size() - pos_; }

  int32_t readInt() {
    if (left() < 4) throw ETableFormatError("Stream read error");
    const int32_t v = platform::getInt32LE(bytes_.data() + pos_);
    pos_ += 4;
    return v;
  }

  std::string readBytes(size_t n) {
    if (left() < n) throw ETableFormatError("Stream read error");
    std::string s(bytes_.substr(pos_, n));
    pos_ += n;
    return s;
  }

  void skip(size_t n) {
    if (left() < n) throw ETableFormatError("Stream read error");
    pos_ += n;
  }

  void checkMarker(int32_t expected) {
    const size_t p = pos_;
    if (left() < 4) throw ETableFormatError("Error in data stream at position " + std::to_string(p));
    const int32_t got = platform::getInt32LE(bytes_.data() + pos_);
    pos_ += 4;
    if (got != expected) {
      throw ETableFormatError("Wrong data stream marker at position " + std::to_string(p) + ". Got " +
                              std::to_string(got) + ", expected " + std::to_string(expected));
    }
  }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

// The texts of a table's unique field in the records appended since it was
// read, checked against every record as the records are written.
class UniqueTexts {
 public:
  explicit UniqueTexts(const TMemTable& table) : layout_(table.Layout()) {
    if (table.UniqueText().empty()) return;
    field_ = table.FieldIndex(table.UniqueText());
    if (layout_.Slot(field_).type != TFieldType::ftString) {
      throw EStoreError("Invalid type conversion of field \"" + table.UniqueText() + "\"");
    }
    name_ = table.UniqueText();
    for (const size_t i : table.AppendedRecords()) {
      appended_.emplace_back(i, layout_.Text(table.RecordImage(i), field_));
    }
  }

  // Throws EDuplicateKey when one of count records from record `first`,
  // whose images lie one after another from piece, has the text of an
  // appended record other than itself.
  void Check(const char* piece, size_t first, size_t count) const {
    if (appended_.empty()) return;
    for (size_t r = 0; r < count; ++r) {
      const std::string_view text = layout_.Text(piece + r * layout_.RecordSize(), field_);
      for (const auto& [index, key] : appended_) {
        if (index != first + r && key == text) {
          throw EDuplicateKey("Duplicate text in field \"" + name_ + "\": \"" + std::string(key) + "\"");
        }
      }
    }
  }

 private:
  const TRecordLayout& layout_;
  size_t field_ = 0;
  std::string name_;
  std::vector<std::pair<size_t, std::string_view>> appended_;
};

}  // namespace

double DateTimeToStored(TDateTime dt) {
  if (!IsValidDateTime(dt)) return std::numeric_limits<double>::quiet_NaN();
  const int64_t m = DateTimeToMSecs(dt);
  const int64_t d = m / MSecsPerDay;
  const int64_t t = (m < 0 ? -m : m) % MSecsPerDay;
  return static_cast<double>((d + DateDelta) * MSecsPerDay + t);
}

TDateTime StoredToDateTime(double stored) {
  if (!std::isfinite(stored) || std::fabs(stored) >= 9.0e18) return std::numeric_limits<double>::quiet_NaN();
  const auto i = static_cast<int64_t>(stored);
  const int64_t d = i / MSecsPerDay;
  const int64_t t = i - d * MSecsPerDay;
  const auto days = static_cast<double>(d - DateDelta);
  const double fraction = static_cast<double>(t) / static_cast<double>(MSecsPerDay);
  return days >= 0 ? days + fraction : days - fraction;
}

int32_t TimeToStored(TDateTime dt) {
  if (!IsValidDateTime(dt)) throw EStoreError("Invalid date-time value");
  const int64_t m = DateTimeToMSecs(dt);
  return static_cast<int32_t>((m < 0 ? -m : m) % MSecsPerDay);
}

TDateTime StoredToTime(int32_t msecs) {
  return static_cast<double>(msecs) / static_cast<double>(MSecsPerDay);
}

void EncodeTableTo(const TMemTable& table, const TByteSink& sink) {
  const std::vector<TFieldDef>& defs = table.FieldDefs();
  const size_t recordSize = table.Layout().RecordSize();
  const size_t count = table.RecordCount();
  if (count > static_cast<size_t>(std::numeric_limits<int32_t>::max()) / recordSize) {
    throw EStoreError("Table too large to store");
  }
  std::string header;
  platform::appendInt32LE(header, 1);
  platform::appendInt32LE(header, static_cast<int32_t>(defs.size()));
  for (const TFieldDef& def : defs) {
    platform::appendInt32LE(header, static_cast<int32_t>(def.name.size()));
    header += def.name;
    platform::appendInt32LE(header, def.size);
    platform::appendInt32LE(header, def.typeCode);
    platform::appendInt32LE(header, 0);  // required: written as 0 for every field
  }
  platform::appendInt32LE(header, 2);
  platform::appendInt32LE(header, static_cast<int32_t>(count * recordSize));
  sink(header.data(), header.size());
  // Records go out in pieces of those that lie one after another in memory.
  // This system stores every record in state 2; a piece is checked just
  // before it goes, while its bytes are at hand, and one holding a record of
  // another state (a file another program wrote) goes out as a copy with
  // state 2. Pieces still in a mapped file are read into a buffer rather
  // than touched where they are mapped.
  const UniqueTexts unique(table);
  const size_t perPiece = std::max<size_t>(1, PieceBytes / recordSize);
  std::string buffer;
  for (size_t i = 0; i < count;) {
    const char* run = table.RecordImage(i);
    size_t length = 1;
    while (length < perPiece && i + length < count &&
           table.RecordImage(i + length) == run + length * recordSize) {
      ++length;
    }
    const size_t bytes = length * recordSize;
    const char* piece = table.RecordRun(i, length, buffer);
    unique.Check(piece, i, length);
    size_t state = recordSize - 4;
    while (state < bytes && platform::getInt32LE(piece + state) == 2) state += recordSize;
    if (state < bytes) {
      if (piece != buffer.data()) buffer.assign(piece, bytes);
      for (; state < bytes; state += recordSize) platform::putInt32LE(buffer.data() + state, 2);
      piece = buffer.data();
    }
    sink(piece, bytes);
    i += length;
  }
  std::string end;
  platform::appendInt32LE(end, 0);
  sink(end.data(), end.size());
}

std::string EncodeTable(const TMemTable& table) {
  std::string out;
  out.reserve(table.RecordCount() * table.Layout().RecordSize() + 256);
  EncodeTableTo(table, [&out](const char* data, size_t size) { out.append(data, size); });
  return out;
}

void DecodeTable(std::string bytes, TMemTable& table) {
  DecodeTable(TTableImage(std::move(bytes)), table);
}

void DecodeTable(TTableImage image, TMemTable& table) {
  Reader in(std::string_view(image.Data(), image.Size()));
  in.checkMarker(1);
  const int32_t fieldCount = in.readInt();
  std::vector<TFieldDef> defs;
  if (fieldCount > 0) {
    if (static_cast<size_t>(fieldCount) > in.left() / MinFieldEntryBytes) {
      throw ETableFormatError("Stream read error");
    }
    defs.reserve(static_cast<size_t>(fieldCount));
  }
  for (int32_t i = 0; i < fieldCount; ++i) {
    TFieldDef def;
    const int32_t nameLength = in.readInt();
    if (nameLength < 0) throw ETableFormatError("Stream read error");
    def.name = in.readBytes(static_cast<size_t>(nameLength));
    def.size = in.readInt();
    def.typeCode = in.readInt();
    def.required = in.readInt() != 0;
    defs.push_back(std::move(def));
  }
  const TRecordLayout layout(defs);
  in.checkMarker(2);
  const int32_t dataLength = in.readInt();
  if (dataLength < 0) throw ETableFormatError("Stream read error");
  const size_t dataOffset = in.pos();
  in.skip(static_cast<size_t>(dataLength));
  in.checkMarker(0);
  const size_t recordCount = static_cast<size_t>(dataLength) / layout.RecordSize();
  table.AdoptImage(std::move(defs), std::move(image), dataOffset, recordCount);
}
