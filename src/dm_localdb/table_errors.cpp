/*
 * Builds the message of a failed open or creation and keeps the kind beside it, so a handler can
 * tell them apart without parsing text.
 */
#include "dm_localdb/table_errors.h"

namespace {

std::string accessMessage(EFileAccessError::Kind kind, const std::string& fileName,
                          const std::string& systemText) {
  const char* verb = kind == EFileAccessError::Kind::Open ? "open" : "create";
  return std::string("Unable to ") + verb + " file \"" + fileName + "\": " + systemText;
}

}  // namespace

EFileAccessError::EFileAccessError(Kind kind, const std::string& fileName, const std::string& systemText)
    : EStoreError(accessMessage(kind, fileName, systemText)), kind_(kind) {}
