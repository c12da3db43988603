#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app_def/date_time.h"
#include "dm_localdb/table_image.h"
#include "dm_localdb/table_layout.h"

namespace platform {
class ExclusiveFile;
}

// A value handed to AppendRecord: null, text, integer, or date-time (a time
// of day is a date-time whose day part is dropped on storage).
using TFieldValue = std::variant<std::monostate, std::string, int32_t, TDateTime>;

// The in-memory table: field definitions, a file name and an ordered list of
// records held as their fixed-size binary images. A table is closed (no
// records) until it is opened; the store (TdmLocalDB) opens it from its file
// and stores it back. One table object is used by one thread at a time.
class TMemTable {
 public:
  TMemTable(std::string fileName, std::vector<TFieldDef> fieldDefs);
  ~TMemTable();
  TMemTable(const TMemTable&) = delete;
  TMemTable& operator=(const TMemTable&) = delete;

  const std::string& FileName() const { return fileName_; }
  const std::vector<TFieldDef>& FieldDefs() const { return fieldDefs_; }
  const TRecordLayout& Layout() const { return layout_; }
  bool Active() const { return active_; }

  // Opens with no records and the field definitions the table carries.
  void OpenEmpty();
  // Reads the file when it exists, else OpenEmpty(). Takes no lock.
  void OpenFromFile();
  // Drops the records and releases a held lock; writes nothing.
  void Close();
  // Writes the whole table to its file atomically (temporary file in the
  // same folder, flushed, renamed over the old one); an empty table deletes
  // the file ("Failed to delete" when that fails). Takes no lock. Records
  // still in a mapping of the file are read from its file as they are
  // written, or copied first where a mapped file cannot be replaced.
  void StoreToFile();

  // Makes a store refuse (EDuplicateKey, the file left as it was) a table in
  // which a record appended since the table was read has the same text in
  // this text field as another record. The check runs while the records are
  // written, so it costs no pass over the table of its own. "" for none.
  void SetUniqueText(std::string fieldName) { uniqueText_ = std::move(fieldName); }
  const std::string& UniqueText() const { return uniqueText_; }

  // Iteration in stored order.
  bool Eof() const;
  void First();
  void Next();
  size_t RecNo() const { return current_; }

  // The current record's field (throws "Field not found : \"%s\"").
  // Null fields read as "", 0 and 0.
  std::string FieldAsString(std::string_view name) const;
  TDateTime FieldAsDateTime(std::string_view name) const;  // time-of-day fields read as the fraction
  int32_t FieldAsInteger(std::string_view name) const;
  bool FieldIsNull(std::string_view name) const;
  // The same by field index (0-based, in field order).
  TFieldValue FieldValue(size_t index) const;

  // Appends a record with values in field order (missing trailing values are
  // null); texts are cut to the field size in bytes. The new record becomes
  // current.
  void AppendRecord(const std::vector<TFieldValue>& values);
  // Appends a record whose fields are named; fields not named are null.
  void AppendNamed(const std::vector<std::pair<std::string_view, TFieldValue>>& values);
  void Clear();
  // Removes the current record; the next one becomes current.
  void Delete();
  bool IsEmpty() const { return RecordCount() == 0; }
  size_t RecordCount() const { return imageRecords_ + records_.size(); }
  // Index of a field by name (throws "Field not found : \"%s\"").
  size_t FieldIndex(std::string_view name) const;

  // The binary image of record i (Layout().RecordSize() bytes).
  const char* RecordImage(size_t i) const {
    return i < imageRecords_ ? imageFirst_ + i * layout_.RecordSize() : records_[i - imageRecords_];
  }
  // The images of count records from i that lie one after another in
  // memory: read into buffer where they are still in a mapped file (whose
  // pages are not touched), else where they lie.
  const char* RecordRun(size_t i, size_t count, std::string& buffer) const;
  // Indexes of the records appended since the table was read, in order.
  std::vector<size_t> AppendedRecords() const;

  // Replaces definitions and records with a decoded file image: the records
  // are recordCount images starting at image.Data()[dataOffset]. Opens the
  // table.
  void AdoptImage(std::vector<TFieldDef> fieldDefs, TTableImage image, size_t dataOffset, size_t recordCount);

  // The store's lock on this table's file, held from open to store/close.
  void HoldLock(std::unique_ptr<platform::ExclusiveFile> lock);
  bool HoldsLock() const { return lock_ != nullptr; }
  void ReleaseLock();

 private:
  void requireActive() const;
  bool inImage(const char* record) const;
  // Turns the leading run of image records into entries of records_.
  void listImageRecords();
  void setValue(char* record, size_t index, const TFieldValue& value) const;
  char* newRecord();
  void ownImage();
  // Drops every record and the bytes they lie in; the table is then open
  // (without records) or closed.
  void dropRecords(bool active);

  std::string fileName_;
  std::vector<TFieldDef> fieldDefs_;
  TRecordLayout layout_;
  bool active_ = false;
  TTableImage image_;                           // file bytes holding loaded records
  std::vector<std::unique_ptr<char[]>> added_;  // images of appended records
  // Table order: first imageRecords_ records of the image in file order from
  // imageFirst_ (a table just read lists none of them one by one), then
  // records_.
  const char* imageFirst_ = nullptr;
  size_t imageRecords_ = 0;
  std::vector<const char*> records_;
  std::string uniqueText_;
  size_t current_ = 0;
  std::unique_ptr<platform::ExclusiveFile> lock_;
};
