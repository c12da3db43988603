#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum TFieldType : int32_t { ftString = 1, ftInteger = 3, ftTime = 10, ftDateTime = 11 };

// One field definition as stored in a table file.
struct TFieldDef {
  std::string name;
  int32_t size = 0;      // text fields: maximum length in bytes
  int32_t typeCode = 1;  // a TFieldType value
  bool required = false;
  friend bool operator==(const TFieldDef&, const TFieldDef&) = default;
};

// Where each field lives in a record image: presence mask, then the slots in
// field order, then 8 bytes of bookkeeping (record number, state word).
struct TFieldSlot {
  size_t offset = 0;
  size_t size = 0;
  TFieldType type = TFieldType::ftString;
};

class TRecordLayout {
 public:
  TRecordLayout() = default;
  // Throws ETableFormatError "Fieldtype of Field \"%s\" not supported." for
  // a type code other than 1, 3, 10, 11 (or a negative text size).
  explicit TRecordLayout(const std::vector<TFieldDef>& fieldDefs);

  size_t MaskBytes() const { return maskBytes_; }
  size_t RecordSize() const { return recordSize_; }
  size_t BookkeepingOffset() const { return recordSize_ - 8; }
  const TFieldSlot& Slot(size_t i) const { return slots_[i]; }
  size_t FieldCount() const { return slots_.size(); }

  // Whether field i of a record image has a value (its bit in the mask).
  static bool HasValue(const char* record, size_t i) {
    return (static_cast<unsigned char>(record[i / 8]) & (1u << (i % 8))) != 0;
  }
  // Text field i of a record image: its bytes up to the first zero, "" when
  // the field is null.
  std::string_view Text(const char* record, size_t i) const;

 private:
  std::vector<TFieldSlot> slots_;
  size_t maskBytes_ = 0;
  size_t recordSize_ = 8;
};
