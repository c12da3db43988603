#pragma once

#include <functional>
#include <string>

#include "dm_localdb/table_format.h"

class TMemTable;

// File I/O around the table format: thin, the format itself is table_format.h.

// Reads the table file at path into table (opening it), taking no lock:
// files are only ever replaced whole. The file is mapped, not copied; the
// table's records are read from the mapping until it is closed or stored.
// Returns false, and leaves the table untouched, when no file exists. Throws EFileAccessError (Open) when the
// file cannot be read, ETableFormatError when its bytes are no table.
bool ReadTableFile(const std::string& path, TMemTable& table);

// Replaces the file at path with bytes atomically: a temporary file in the
// same folder is written, flushed to disk and renamed over path. On failure
// the old file is untouched and the temporary file removed. Throws
// EFileAccessError (Create) when the file cannot be created or replaced,
// EStoreError when writing fails.
void WriteFileAtomically(const std::string& path, const std::string& bytes);
// The same with the content produced piece by piece into a sink.
void WriteFileAtomically(const std::string& path, const std::function<void(const TByteSink&)>& produce);

// Deletes path if it exists; throws EStoreError "Failed to delete" otherwise.
void DeleteTableFile(const std::string& path);

// Name of the temporary file used while path is rewritten.
std::string TemporaryFileName(const std::string& path);
