/*
 * Holds a table's records as fixed-size binary images and reads or writes fields directly in their
 * bytes. A loaded table is one run of images inside the file's bytes, described by a start pointer
 * and a count. Appended images, and loaded ones once a record beyond the front is deleted, are
 * reached through a pointer list that follows that run. Opening hands the file to the decoder,
 * which returns through AdoptImage; storing passes the records to the encoder in table order. The
 * pointers own nothing, so they must be reset or rebased whenever the bytes behind them go or
 * move.
 */
#include "dm_localdb/mem_table.h"

#include <charconv>
#include <cstdint>
#include <cstring>

#include "dm_localdb/table_errors.h"
#include "dm_localdb/table_file.h"
#include "dm_localdb/table_format.h"
#include "platform/byte_order.h"
#include "platform/exclusive_file.h"
#include "platform/mapped_file.h"

namespace {

[[noreturn]] void conversionError(const std::string& name) {
  throw EStoreError("Invalid type conversion of field \"" + name + "\"");
}

}  // namespace

TMemTable::TMemTable(std::string fileName, std::vector<TFieldDef> fieldDefs)
    : fileName_(std::move(fileName)), fieldDefs_(std::move(fieldDefs)), layout_(fieldDefs_) {}

TMemTable::~TMemTable() = default;

// Resets the run and the pointer list together with the bytes they point into. Field definitions,
// the unique field and a held lock stay.
void TMemTable::dropRecords(bool active) {
  image_.Release();
  added_.clear();
  imageFirst_ = nullptr;
  imageRecords_ = 0;
  records_.clear();
  current_ = 0;
  active_ = active;
}

void TMemTable::OpenEmpty() {
  dropRecords(true);
}

void TMemTable::OpenFromFile() {
  try {
    // False means that no file exists, which counts as an open table without records.
    if (!ReadTableFile(fileName_, *this)) OpenEmpty();
  } catch (...) {
    // The decoder adopts an image only after checking all of it, so on failure the earlier records
    // are still here and must be dropped. A held lock stays held.
    dropRecords(false);
    throw;
  }
}

void TMemTable::Close() {
  // The mapping goes before the lock, so the next writer does not meet a file still mapped by this
  // table.
  dropRecords(false);
  ReleaseLock();
}

void TMemTable::StoreToFile() {
  requireActive();
  if (IsEmpty()) {
    image_.Release();  // a mapped file cannot be deleted on Windows
    DeleteTableFile(fileName_);
  } else {
    // Where the system lets a mapped file be replaced, the records go out from
    // the mapping as they lie; a copy of a large table costs more than its write.
    if (!platform::MappedFile::replaceableWhileMapped()) ownImage();
    // An exception from the encoder, such as EDuplicateKey, passes through the writer before the
    // rename; the old file and this open table both remain.
    WriteFileAtomically(fileName_, [this](const TByteSink& sink) { EncodeTableTo(*this, sink); });
  }
}

void TMemTable::AdoptImage(std::vector<TFieldDef> fieldDefs, TTableImage image, size_t dataOffset,
                           size_t recordCount) {
  // Built before any member changes, so an exception here leaves the table as it was. The caller
  // must have checked that the records fit inside the image.
  TRecordLayout layout(fieldDefs);
  fieldDefs_ = std::move(fieldDefs);
  layout_ = std::move(layout);
  image_ = std::move(image);  // moving may move owned bytes: point into them only now
  imageFirst_ = image_.Data() + dataOffset;
  imageRecords_ = recordCount;
  added_.clear();
  records_.clear();
  current_ = 0;
  active_ = true;
}

// Records read from a mapping move into a copy of its bytes.
void TMemTable::ownImage() {
  if (!image_.IsMapped()) return;
  // The old range is noted before Own() changes where the bytes lie. A record at begin + 300
  // becomes owned + 300, while appended records lie outside the range and keep their address.
  const auto begin = reinterpret_cast<uintptr_t>(image_.Data());
  const size_t size = image_.Size();
  char* owned = image_.Own();
  auto move = [&](const char*& record) {
    const auto at = reinterpret_cast<uintptr_t>(record);
    if (at >= begin && at - begin < size) record = owned + (at - begin);
  };
  // Moving the start is enough for the whole run, since its other records are found by offset from
  // it.
  if (imageRecords_ > 0) move(imageFirst_);
  for (const char*& record : records_) move(record);
}

bool TMemTable::inImage(const char* record) const {
  // Addresses are compared as integers because the order of pointers into separate allocations is
  // not specified.
  const auto begin = reinterpret_cast<uintptr_t>(image_.Data());
  const auto at = reinterpret_cast<uintptr_t>(record);
  return image_.Size() > 0 && at >= begin && at - begin < image_.Size();
}

void TMemTable::listImageRecords() {
  if (imageRecords_ == 0) return;
  // Filled beside the old list, because RecordImage() still needs imageRecords_ and records_
  // unchanged. The order stays the same, so current_ keeps its meaning.
  std::vector<const char*> records;
  records.reserve(RecordCount());
  for (size_t i = 0; i < imageRecords_; ++i) records.push_back(RecordImage(i));
  records.insert(records.end(), records_.begin(), records_.end());
  records_ = std::move(records);
  imageRecords_ = 0;
}

const char* TMemTable::RecordRun(size_t i, size_t count, std::string& buffer) const {
  return image_.Fetch(RecordImage(i), count * layout_.RecordSize(), buffer);
}

std::vector<size_t> TMemTable::AppendedRecords() const {
  std::vector<size_t> appended;
  // The leading run comes entirely from the file and is skipped. With 10 records in the run and
  // two appended ones listed, the result is 10 and 11. The inImage() test matters once
  // listImageRecords() has put loaded records into the list too.
  for (size_t i = 0; i < records_.size(); ++i) {
    if (!inImage(records_[i])) appended.push_back(imageRecords_ + i);
  }
  return appended;
}

void TMemTable::HoldLock(std::unique_ptr<platform::ExclusiveFile> lock) {
  lock_ = std::move(lock);
}

void TMemTable::ReleaseLock() {
  lock_.reset();
}

bool TMemTable::Eof() const {
  return current_ >= RecordCount();
}

void TMemTable::First() {
  current_ = 0;
}

void TMemTable::Next() {
  // Stops one past the last record, where Eof() is true and fields read as null.
  if (current_ < RecordCount()) ++current_;
}

void TMemTable::requireActive() const {
  if (!active_) throw EStoreError("Table is not open");
}

size_t TMemTable::FieldIndex(std::string_view name) const {
  for (size_t i = 0; i < fieldDefs_.size(); ++i) {
    if (fieldDefs_[i].name == name) return i;
  }
  throw EStoreError("Field not found : \"" + std::string(name) + "\"");
}

TFieldValue TMemTable::FieldValue(size_t index) const {
  if (index >= fieldDefs_.size()) throw EStoreError("Field index out of range");
  // With no current record, as in a closed or empty table or at Eof(), every valid index reads as
  // null instead of throwing.
  if (current_ >= RecordCount()) return std::monostate{};
  image_.Prefault();  // a reader by fields comes back to the bytes: map them in at once
  const char* record = RecordImage(current_);
  if (!TRecordLayout::HasValue(record, index)) return std::monostate{};
  const TFieldSlot& slot = layout_.Slot(index);
  const char* p = record + slot.offset;
  switch (slot.type) {
    case TFieldType::ftString:
      return std::string(layout_.Text(record, index));
    case TFieldType::ftInteger:
      return platform::getInt32LE(p);
    case TFieldType::ftTime:
      return StoredToTime(platform::getInt32LE(p));
    case TFieldType::ftDateTime:
      return StoredToDateTime(platform::getFloat64LE(p));
  }
  return std::monostate{};
}

bool TMemTable::FieldIsNull(std::string_view name) const {
  return std::holds_alternative<std::monostate>(FieldValue(FieldIndex(name)));
}

std::string TMemTable::FieldAsString(std::string_view name) const {
  const size_t index = FieldIndex(name);
  const TFieldValue value = FieldValue(index);
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  if (const auto* i = std::get_if<int32_t>(&value)) return std::to_string(*i);
  // Times of day and date-times share one variant type, so the format is chosen by the field's
  // slot.
  if (const auto* d = std::get_if<TDateTime>(&value)) {
    return FormatDateTime(
        layout_.Slot(index).type == TFieldType::ftTime ? "hh:nn:ss.zzz" : "yyyy-mm-dd hh:nn:ss.zzz", *d);
  }
  return {};
}

TDateTime TMemTable::FieldAsDateTime(std::string_view name) const {
  const TFieldValue value = FieldValue(FieldIndex(name));
  if (const auto* d = std::get_if<TDateTime>(&value)) return *d;
  if (const auto* i = std::get_if<int32_t>(&value)) return static_cast<TDateTime>(*i);
  if (std::holds_alternative<std::string>(value)) conversionError(std::string(name));
  return 0;
}

int32_t TMemTable::FieldAsInteger(std::string_view name) const {
  const TFieldValue value = FieldValue(FieldIndex(name));
  if (const auto* i = std::get_if<int32_t>(&value)) return *i;
  if (const auto* s = std::get_if<std::string>(&value)) {
    int32_t result = 0;
    const auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), result);
    // The whole text must be a number: "42" is accepted, while "42a", " 42", an empty text and
    // values beyond 32 bits throw. A null field gives 0 instead.
    if (ec != std::errc() || end != s->data() + s->size()) {
      throw EStoreError("'" + *s + "' is not a valid integer value");
    }
    return result;
  }
  if (std::holds_alternative<TDateTime>(value)) conversionError(std::string(name));
  return 0;
}

char* TMemTable::newRecord() {
  const size_t recordSize = layout_.RecordSize();
  // Zero bytes also mean that every has-value bit is clear, so fields not set later are null. The
  // record joins the table only when the caller adds the pointer to records_.
  auto image = std::make_unique<char[]>(recordSize);  // zero-filled
  // Bookkeeping: number of the record last in the table before this one, state 2.
  platform::putInt32LE(image.get() + recordSize - 8, IsEmpty() ? 0 : static_cast<int32_t>(RecordCount() - 1));
  platform::putInt32LE(image.get() + recordSize - 4, 2);
  char* p = image.get();
  added_.push_back(std::move(image));
  return p;
}

void TMemTable::setValue(char* record, size_t index, const TFieldValue& value) const {
  if (std::holds_alternative<std::monostate>(value)) return;
  const TFieldSlot& slot = layout_.Slot(index);
  const std::string& name = fieldDefs_[index].name;
  char* p = record + slot.offset;
  switch (slot.type) {
    case TFieldType::ftString: {
      std::string text;
      if (const auto* s = std::get_if<std::string>(&value)) {
        text = *s;
      } else if (const auto* i = std::get_if<int32_t>(&value)) {
        text = std::to_string(*i);
      } else {
        conversionError(name);
      }
      // At most size - 1 bytes are copied, so the zero fill leaves a terminator: a slot of 21
      // bytes keeps 20. The cut counts bytes and may split a multi-byte character.
      std::memcpy(p, text.data(), std::min(text.size(), slot.size - 1));
      break;
    }
    case TFieldType::ftInteger: {
      const auto* i = std::get_if<int32_t>(&value);
      if (!i) conversionError(name);
      platform::putInt32LE(p, *i);
      break;
    }
    case TFieldType::ftTime:
    case TFieldType::ftDateTime: {
      TDateTime dt = 0;
      if (const auto* d = std::get_if<TDateTime>(&value)) {
        dt = *d;
      } else if (const auto* i = std::get_if<int32_t>(&value)) {
        dt = *i;
      } else {
        conversionError(name);
      }
      // A time keeps only the part within the day, so 1.25 is stored as 21600000 milliseconds. An
      // invalid value throws here, whereas a date-time field stores it as NaN.
      if (slot.type == TFieldType::ftTime) {
        platform::putInt32LE(p, TimeToStored(dt));
      } else {
        platform::putFloat64LE(p, DateTimeToStored(dt));
      }
      break;
    }
  }
  // Set last, after the value is in place. Field 10 uses bit 2 of byte 1.
  record[index / 8] = static_cast<char>(static_cast<unsigned char>(record[index / 8]) | (1u << (index % 8)));
}

void TMemTable::AppendRecord(const std::vector<TFieldValue>& values) {
  requireActive();
  if (values.size() > fieldDefs_.size()) throw EStoreError("Too many values for the record");
  char* record = newRecord();
  try {
    for (size_t i = 0; i < values.size(); ++i) setValue(record, i, values[i]);
  } catch (...) {
    // The unfinished image is the last one in added_ and is not yet in records_, so this undoes
    // the append completely.
    added_.pop_back();
    throw;
  }
  records_.push_back(record);
  current_ = RecordCount() - 1;
}

void TMemTable::AppendNamed(const std::vector<std::pair<std::string_view, TFieldValue>>& values) {
  requireActive();
  // Names are resolved before a record is allocated, so an unknown name throws with nothing to
  // undo.
  std::vector<size_t> indexes;
  indexes.reserve(values.size());
  for (const auto& [name, value] : values) indexes.push_back(FieldIndex(name));
  char* record = newRecord();
  try {
    for (size_t i = 0; i < values.size(); ++i) setValue(record, indexes[i], values[i].second);
  } catch (...) {
    added_.pop_back();
    throw;
  }
  records_.push_back(record);
  current_ = RecordCount() - 1;
}

void TMemTable::Clear() {
  requireActive();
  // The table stays open and keeps its lock; storing it now deletes the file.
  dropRecords(true);
}

void TMemTable::Delete() {
  requireActive();
  if (current_ >= RecordCount()) throw EStoreError("No current record to delete");
  // Three deletions at the front of 1000 loaded records just move the start by three record sizes
  // and leave a count of 997.
  if (current_ == 0 && imageRecords_ > 0) {  // the oldest records go first: no list needed
    imageFirst_ += layout_.RecordSize();
    --imageRecords_;
    return;
  }
  // The first deletion elsewhere lists every loaded record; later ones only erase a pointer.
  // current_ is unchanged and so names the following record, which means a loop must not call
  // Next() after a deletion. Removing the last record leads to Eof().
  listImageRecords();
  records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(current_));
}
