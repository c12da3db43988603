/*
 * Converts tables to JSON documents and back, and parses the date and time texts used in them.
 * Going out, a table is walked with its cursor and each value is written according to its type.
 * Coming in, the field definitions are checked first, because they decide how the values of the
 * records are read; the table is built in memory and nothing is stored here. Problems found in a
 * document are thrown as std::runtime_error, while the two public parsers return an empty optional
 * for text they do not accept.
 */
#include "table_json.h"

#include <limits>
#include <stdexcept>

#include "dm_localdb/mem_table.h"

namespace maintctl {

namespace {

using Json = nlohmann::json;

// Reads exactly `digits` decimal digits at text[pos].
bool number(std::string_view text, size_t pos, size_t digits, int& out) {
  // The length is checked here, so callers may pass a position near the end of the text. Signs and
  // blanks are refused; "07" is read as 0 * 10 + 0, then 0 * 10 + 7 = 7. After a failure out may
  // hold a partial number.
  if (pos + digits > text.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

// "hh:nn", "hh:nn:ss" or "hh:nn:ss.zzz" into parts, each form only when allowed.
bool timeParts(std::string_view text, bool allowMinutes, bool allowMSecs, DateTimeParts& p) {
  // The shorter forms do not name these parts: "07:30" must give 7, 30, 0 and 0.
  p.second = p.msec = 0;
  const bool sizeOk =
      (text.size() == 5 && allowMinutes) || text.size() == 8 || (text.size() == 12 && allowMSecs);
  // sizeOk has to be tested first. It guarantees at least five characters, which makes reading
  // text[2] valid.
  if (!sizeOk || !number(text, 0, 2, p.hour) || text[2] != ':' || !number(text, 3, 2, p.minute)) return false;
  if (text.size() >= 8 && (text[5] != ':' || !number(text, 6, 2, p.second))) return false;
  if (text.size() == 12 && (text[8] != '.' || !number(text, 9, 3, p.msec))) return false;
  // The digits alone would allow "24:00" or "23:59:60"; both are refused here.
  return p.hour < 24 && p.minute < 60 && p.second < 60;
}

// An integer that fits in 32 bits.
std::optional<int32_t> int32Of(const Json& value) {
  // The JSON parser keeps non-negative integers as unsigned. They are compared before the cast,
  // since 4294967295 would otherwise turn into -1.
  if (value.is_number_unsigned()) {
    const auto u = value.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
    return static_cast<int32_t>(u);
  }
  // Numbers with a fraction part or exponent are stored as floating point and refused, even 1.0.
  if (!value.is_number_integer()) return std::nullopt;
  const auto v = value.get<int64_t>();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(v);
}

// Being noreturn, it lets the checks below go on without a return after a failed test, and keeps
// the cases of jsonToValue from running into each other.
[[noreturn]] void bad(const std::string& message) {
  throw std::runtime_error("bad table document: " + message);
}

// null is accepted for a field of any type; def.required is not looked at here. A type code that
// matches no case ends at the last line with an error.
TFieldValue jsonToValue(const Json& value, const TFieldDef& def) {
  if (value.is_null()) return std::monostate{};
  const std::string where = "field \"" + def.name + "\"";
  switch (static_cast<TFieldType>(def.typeCode)) {
    case TFieldType::ftString:
      if (!value.is_string()) bad(where + " needs a text");
      return value.get<std::string>();
    case TFieldType::ftInteger:
      if (const auto v = int32Of(value)) return *v;
      bad(where + " needs a 32-bit integer");
    case TFieldType::ftTime: {
      // Accepts the milliseconds that TableToJson writes, and also the shorter forms, so "07:30"
      // is a valid value for a hand-written document.
      const auto t = value.is_string() ? ParseTimeOfDay(value.get<std::string>(), true) : std::nullopt;
      if (!t) bad(where + " needs a time of day \"hh:nn:ss.zzz\"");
      return *t;
    }
    case TFieldType::ftDateTime: {
      const auto t = value.is_string() ? ParseDateTime(value.get<std::string>()) : std::nullopt;
      if (!t) bad(where + " needs a date-time \"yyyy-mm-dd hh:nn:ss.zzz\"");
      return *t;
    }
  }
  bad(where + " has an unsupported type");
}

// A missing member and one of the wrong type or range give the same message.
int32_t int32Member(const Json& object, const char* name, const std::string& where) {
  const auto it = object.find(name);
  const auto v = it == object.end() ? std::nullopt : int32Of(*it);
  if (!v) bad(where + " needs a 32-bit integer \"" + name + "\"");
  return *v;
}

}  // namespace

std::optional<TDateTime> ParseTimeOfDay(std::string_view text, bool withMSecs) {
  DateTimeParts p;
  if (!timeParts(text, true, withMSecs, p)) return std::nullopt;
  return EncodeTime(p.hour, p.minute, p.second, p.msec);
}

// The 19 characters are 10 for the date, a blank and 8 for the time. Testing the length first
// keeps the indexing and substr(11) within the text. A text of 20 characters leaves 9 for the
// time, which timeParts refuses.
std::optional<TDateTime> ParseDateTime(std::string_view text) {
  DateTimeParts p;
  if (text.size() < 19 || !number(text, 0, 4, p.year) || text[4] != '-' || !number(text, 5, 2, p.month) ||
      text[7] != '-' || !number(text, 8, 2, p.day) || text[10] != ' ' ||
      !timeParts(text.substr(11), false, true, p) || !IsValidDate(p.year, p.month, p.day)) {
    return std::nullopt;
  }
  return EncodeDateTime(p);
}

// Moves the table's cursor, which is why the table is not const; it is left at the end.
nlohmann::ordered_json TableToJson(TMemTable& table) {
  nlohmann::ordered_json fields = nlohmann::ordered_json::array();
  for (const TFieldDef& def : table.FieldDefs()) {
    fields.push_back(
        {{"name", def.name}, {"size", def.size}, {"type", def.typeCode}, {"required", def.required ? 1 : 0}});
  }
  nlohmann::ordered_json records = nlohmann::ordered_json::array();
  const auto& defs = table.FieldDefs();
  for (table.First(); !table.Eof(); table.Next()) {
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    for (size_t i = 0; i < defs.size(); ++i) {
      const TFieldValue value = table.FieldValue(i);
      nlohmann::ordered_json& out = record[defs[i].name];
      if (const auto* s = std::get_if<std::string>(&value)) {
        out = *s;
      } else if (const auto* n = std::get_if<int32_t>(&value)) {
        out = *n;
      } else if (const auto* d = std::get_if<TDateTime>(&value)) {
        // Times of day and date-times share the type TDateTime, so the value cannot tell them
        // apart and the field's slot type picks the format. Both keep the milliseconds, so loading
        // the document does not lose them.
        out = FormatDateTime(
            table.Layout().Slot(i).type == TFieldType::ftTime ? "hh:nn:ss.zzz" : "yyyy-mm-dd hh:nn:ss.zzz",
            *d);
      } else {
        out = nullptr;
      }
    }
    records.push_back(std::move(record));
  }
  // A braced list of pairs that each start with a text becomes a JSON object, not an array.
  return {{"fields", std::move(fields)}, {"records", std::move(records)}};
}

std::unique_ptr<TMemTable> TableFromJson(const Json& document, const std::string& fileName) {
  if (!document.is_object()) bad("not a JSON object");
  const auto fieldsIt = document.find("fields");
  if (fieldsIt == document.end() || !fieldsIt->is_array()) bad("\"fields\" must be an array");
  std::vector<TFieldDef> defs;
  for (const Json& field : *fieldsIt) {
    const std::string where = "field " + std::to_string(defs.size() + 1);
    if (!field.is_object()) bad(where + " is not an object");
    const auto name = field.find("name");
    if (name == field.end() || !name->is_string() || name->get<std::string>().empty()) {
      bad(where + " needs a \"name\"");
    }
    TFieldDef def;
    def.name = name->get<std::string>();
    // Records refer to fields by name, so a second field of the same name could never be given a
    // value.
    for (const TFieldDef& other : defs) {
      if (other.name == def.name) bad("field \"" + def.name + "\" is defined twice");
    }
    def.size = int32Member(field, "size", where);
    def.typeCode = int32Member(field, "type", where);
    // May be left out, which keeps TFieldDef's own default. true and false are taken as well as
    // the 1 and 0 that TableToJson writes.
    const auto required = field.find("required");
    if (required != field.end()) {
      if (required->is_boolean()) {
        def.required = required->get<bool>();
      } else if (required->is_number_integer() && (*required == 0 || *required == 1)) {
        def.required = *required == 1;
      } else {
        bad(where + ": \"required\" must be 0 or 1");
      }
    }
    defs.push_back(std::move(def));
  }
  auto table = std::make_unique<TMemTable>(fileName, defs);  // checks the field types
  table->OpenEmpty();
  const auto recordsIt = document.find("records");
  // Without records, or with null, the result is an open table with fields but no rows.
  if (recordsIt == document.end() || recordsIt->is_null()) return table;
  if (!recordsIt->is_array()) bad("\"records\" must be an array");
  // Counts from 1 for the messages, and hides the function number() for the rest of this method.
  size_t number = 0;
  for (const Json& record : *recordsIt) {
    ++number;
    if (!record.is_object()) bad("record " + std::to_string(number) + " is not an object");
    // Fields the record does not name keep a default-constructed value. The names may come in any
    // order, but an unknown one is an error.
    std::vector<TFieldValue> values(defs.size());
    for (const auto& [key, value] : record.items()) {
      size_t i = 0;
      while (i < defs.size() && defs[i].name != key) ++i;
      if (i == defs.size()) bad("record " + std::to_string(number) + " has no field \"" + key + "\"");
      // jsonToValue knows only the field, so the record's number is added to its message here.
      try {
        values[i] = jsonToValue(value, defs[i]);
      } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string(e.what()) + " in record " + std::to_string(number));
      }
    }
    table->AppendRecord(values);
  }
  return table;
}

}  // namespace maintctl
