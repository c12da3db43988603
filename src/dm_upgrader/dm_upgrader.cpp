#include "dm_upgrader/dm_upgrader.h"

// First cut: the module's interface; the database work follows.
class TMysqlClient {};
class TSqlConnection {};
class TSqlQuery {};

TdmUpgrader::TdmUpgrader() : TdmUpgrader(Options{{}, ReadSoftwareLibSettings()}) {}
TdmUpgrader::TdmUpgrader(Options options) : settings_(std::move(options.settings)) {}
TdmUpgrader::~TdmUpgrader() = default;

bool TdmUpgrader::IsLibraryLoaded() const {
  return client_ != nullptr;
}

std::string TdmUpgrader::GetNewestVersion(const std::string&, const std::string&) {
  return "";
}

void TdmUpgrader::UploadSoftware(const std::string&, const std::string&, const std::string&,
                                 const std::string&, int64_t) {}

std::string TdmUpgrader::DownloadSoftware(const std::string&, const std::string&, const std::string&) {
  return "";
}

std::unique_ptr<TSqlConnection> TdmUpgrader::OpenConnection() {
  return nullptr;
}

void EnsureTransaction(TSqlConnection&) {}
void CommitIfActive(TSqlConnection&) {}
void RollbackIfActive(TSqlConnection&) {}
std::unique_ptr<TSqlQuery> NewQuery(TSqlConnection&) {
  return std::make_unique<TSqlQuery>();
}
