#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "app_def/date_time.h"

class TMemTable;
class TTableImage;

// The table file format as pure functions on byte buffers.

// Date-time slot (type 11): a millisecond count since 0001-01-01 as a double.
// A value that is no valid date-time (IsValidDateTime) is stored as NaN and
// a stored value that is no finite count reads as NaN, so that a damaged
// value passes through a read and a rewrite instead of stopping either.
double DateTimeToStored(TDateTime dt);
TDateTime StoredToDateTime(double stored);
// Time-of-day slot (type 10): milliseconds since midnight.
int32_t TimeToStored(TDateTime dt);
TDateTime StoredToTime(int32_t msecs);

// Receives a file image piece by piece, in order.
using TByteSink = std::function<void(const char* data, size_t size)>;

// The whole file image of a table: definitions, records, end marker.
std::string EncodeTable(const TMemTable& table);
// The same image handed to sink in pieces (runs of records come straight
// from the table's memory).
void EncodeTableTo(const TMemTable& table, const TByteSink& sink);
// Replaces the table's definitions and records with those of a file image
// and opens it; the records stay in the image, which the table keeps.
// Throws ETableFormatError with the format's messages; the table is then
// left as it was.
void DecodeTable(TTableImage image, TMemTable& table);
void DecodeTable(std::string bytes, TMemTable& table);
