#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app_def/date_time.h"

class TMemTable;

namespace maintctl {

// {"fields":[{"name","size","type","required"}...],"records":[{name: value}...]}
// with texts as strings, integers as numbers, date-times as
// "yyyy-mm-dd hh:nn:ss.zzz", times of day as "hh:nn:ss.zzz", nulls as null.
nlohmann::ordered_json TableToJson(TMemTable& table);

// An open table named fileName with the document's fields and records.
// Throws std::runtime_error naming what is wrong with the document.
std::unique_ptr<TMemTable> TableFromJson(const nlohmann::json& document, const std::string& fileName);

// "hh:nn", "hh:nn:ss" or (withMSecs) "hh:nn:ss.zzz" as a time of day.
std::optional<TDateTime> ParseTimeOfDay(std::string_view text, bool withMSecs);
// "yyyy-mm-dd hh:nn:ss" or "yyyy-mm-dd hh:nn:ss.zzz".
std::optional<TDateTime> ParseDateTime(std::string_view text);

}  // namespace maintctl
