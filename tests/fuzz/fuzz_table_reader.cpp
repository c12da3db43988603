// libFuzzer target: the table file reader on arbitrary bytes. A file is
// either rejected with a store error or read completely; whatever is read
// writes back into a file that reads again with the same records and fields
// (the writer always stores a field's required flag as 0).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "dm_localdb/mem_table.h"
#include "dm_localdb/table_errors.h"
#include "dm_localdb/table_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemTable table("fuzz.data", {});
  try {
    DecodeTable(std::string(reinterpret_cast<const char*>(data), size), table);
  } catch (const EStoreError&) {
    return 0;
  }
  const size_t fieldCount = table.FieldDefs().size();
  for (table.First(); !table.Eof(); table.Next()) {
    for (size_t i = 0; i < fieldCount; ++i) {
      try {
        const TFieldValue value = table.FieldValue(i);
        if (const auto* dt = std::get_if<TDateTime>(&value))
          (void)FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", *dt);
      } catch (const EStoreError&) {
        // a date-time slot holding no finite value
      }
    }
  }
  TMemTable back("back.data", {});
  DecodeTable(EncodeTable(table), back);
  std::vector<TFieldDef> expected = table.FieldDefs();
  for (TFieldDef& def : expected) def.required = false;
  if (back.RecordCount() != table.RecordCount() || back.FieldDefs() != expected) std::abort();
  return 0;
}
