/*
 * Computes where each field of a record lies from the table's field definitions, and reads text
 * out of a record by those offsets. Slots are packed in field order without alignment padding.
 */
#include "dm_localdb/table_layout.h"

#include <cstring>

#include "dm_localdb/table_errors.h"

TRecordLayout::TRecordLayout(const std::vector<TFieldDef>& fieldDefs) {
  slots_.reserve(fieldDefs.size());
  maskBytes_ = (fieldDefs.size() + 7) / 8;
  size_t offset = maskBytes_;
  for (const TFieldDef& def : fieldDefs) {
    TFieldSlot slot;
    slot.offset = offset;
    switch (def.typeCode) {
      case static_cast<int32_t>(TFieldType::ftString):
        if (def.size < 0) throw ETableFormatError("Fieldtype of Field \"" + def.name + "\" not supported.");
        slot.type = TFieldType::ftString;
        // The extra byte holds a terminating zero: a text of size 10 takes 11 bytes.
        slot.size = static_cast<size_t>(def.size) + 1;
        break;
      case static_cast<int32_t>(TFieldType::ftInteger):
        slot.type = TFieldType::ftInteger;
        slot.size = 4;
        break;
      case static_cast<int32_t>(TFieldType::ftTime):
        slot.type = TFieldType::ftTime;
        slot.size = 8;
        break;
      case static_cast<int32_t>(TFieldType::ftDateTime):
        slot.type = TFieldType::ftDateTime;
        slot.size = 8;
        break;
      default:
        throw ETableFormatError("Fieldtype of Field \"" + def.name + "\" not supported.");
    }
    offset += slot.size;
    slots_.push_back(slot);
  }
  // A text of size 10 and an integer give 1 mask byte, slots at 1 and 12, and a record of 16 + 8 =
  // 24 bytes.
  recordSize_ = offset + 8;
}

std::string_view TRecordLayout::Text(const char* record, size_t i) const {
  if (!HasValue(record, i)) return {};
  const char* p = record + slots_[i].offset;
  // Bounds the search, so a text without a zero stops at its maximum length.
  const size_t limit = slots_[i].size - 1;
  const void* zero = std::memchr(p, 0, limit);
  return {p, zero ? static_cast<size_t>(static_cast<const char*>(zero) - p) : limit};
}
