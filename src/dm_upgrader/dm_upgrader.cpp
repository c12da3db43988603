/*
 * Publishes files to and fetches them from a MySQL database, where a title row describes a build
 * and numbered part rows hold its bytes. Each operation opens a connection of its own, so what
 * they share is the loaded client library and the settings. Uploads start a transaction, take the
 * publishing turn, replace the title row and its parts, and commit; an error before the commit
 * rolls everything back. Downloads read the newest title row and then its parts in order. Queries
 * are destroyed before their connection is closed.
 */
#include "dm_upgrader/dm_upgrader.h"

#include <cerrno>
#include <fstream>
#include <system_error>

#include "app_cfg/app_cfg.h"
#include "dm_upgrader/download_file.h"
#include "dm_upgrader/mysql_client.h"
#include "dm_upgrader/sql_connection.h"
#include "platform/dynamic_library.h"
#include "platform/paths.h"

namespace {

constexpr const char* LibraryDatabase = "software_lib";
// Publishers take turns: two uploads at once would meet in the server's
// gap locks on the parts table and one would end as a deadlock victim. The
// turn is the row lock on the one row of upload_lock, which only the
// publishing account may lock (the readers have no right to that table), so
// no reader can hold publishing up. It ends with the transaction.
void takeUploadTurn(TSqlConnection& connection) {
  TSqlQuery query(connection);
  // Needs an active transaction: under autocommit the row lock would end with this statement. A
  // second publisher waits here until the first commits or rolls back.
  query.SetSQL("select id from upload_lock where id=1 for update");
  query.Open();
  if (!query.Next())
    throw ESoftwareLibError("The library's table upload_lock lacks its row (run sql/software_lib.sql)");
}

// The file-name part of a path: what follows the last separator or drive colon.
std::string fileNamePart(const std::string& path) {
  // Both kinds of separator count on every platform: "C:\out\app.bin" and "C:app.bin" both give
  // "app.bin". A path that ends in a separator gives an empty name.
  const size_t separator = path.find_last_of("/\\:");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string errnoText(int code) {
  // errno holds POSIX codes, which the generic category describes; on Windows the system category
  // would read them as Windows error codes.
  return std::generic_category().message(code);
}

// Runs cleanup after body, also when body throws; an error of the cleanup
// after a failure is dropped so the first error reaches the caller.
template <typename Body, typename Cleanup>
auto withCleanup(Body body, Cleanup cleanup) {
  try {
    // A void result cannot be kept in a variable, hence the two branches. The decltype only
    // inspects the type and does not run body.
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      cleanup();
    } else {
      auto result = body();
      cleanup();
      return result;
    }
  } catch (...) {
    // Also reached when cleanup itself threw after a successful body. Cleanup then runs a second
    // time, so it must tolerate being repeated, and its first error is the one raised.
    try {
      cleanup();
    } catch (...) {
    }
    throw;
  }
}

}  // namespace

std::vector<std::string> TdmUpgrader::DefaultLibraryPaths() {
  // The configured path comes first, so the system's library serves only as the fallback.
  std::vector<std::string> paths{TAppConfig::LibMySQLPath()};
  const std::string system = platform::systemMysqlClientLibraryPath();
  if (!system.empty()) paths.push_back(system);
  return paths;
}

TdmUpgrader::TdmUpgrader()
    : TdmUpgrader(Options{DefaultLibraryPaths(), ReadSoftwareLibSettings(), TAppConfig::FamilyDir()}) {}

TdmUpgrader::TdmUpgrader(Options options) : settings_(std::move(options.settings)) {
  // A library that cannot be loaded is not reported: the module then stays
  // silent and every operation gives its empty result.
  for (const std::string& path : options.libraryPaths) {
    std::string reason;
    // An empty result moves on to the next path. If none loads, client_ stays null, which is what
    // IsLibraryLoaded() reports.
    client_ = TMysqlClient::Load(path, &reason, options.trustedFolder);
    if (client_) break;
  }
}

TdmUpgrader::~TdmUpgrader() {
  // The password is needed for each new connection, so it stays in memory for the object's whole
  // life and is wiped only here.
  WipeSecret(settings_.password);
}

bool TdmUpgrader::IsLibraryLoaded() const {
  return client_ != nullptr;
}

std::unique_ptr<TSqlConnection> TdmUpgrader::OpenConnection() const {
  // Raises where most operations return an empty result, which is why those test IsLibraryLoaded()
  // before they call this.
  if (!client_) throw ESoftwareLibError("no MySQL client library is loaded");
  auto connection = std::make_unique<TSqlConnection>(*client_, settings_, LibraryDatabase);
  connection->Open();
  return connection;
}

std::string TdmUpgrader::GetNewestVersion(const std::string& swName, const std::string& targetOs) {
  if (!IsLibraryLoaded()) return "";
  const auto connection = OpenConnection();
  // Held by pointer so that the cleanup can destroy the query before it closes the connection.
  std::unique_ptr<TSqlQuery> query = NewQuery(*connection);
  return withCleanup(
      [&] {
        query->SetSQL(
            "select sw_version from software_title where sw_name=:sw_name and target_platform=:target_os "
            "order by "
            "version_num desc limit 1");
        query->ParamString("sw_name", swName);
        query->ParamString("target_os", targetOs);
        query->Open();
        return query->Next() ? query->FieldString(0) : std::string();
      },
      [&] {
        query.reset();
        connection->Close();
      });
}

namespace {

std::optional<TSoftwareRow> rowOf(TSqlQuery& query) {
  if (!query.Next()) return std::nullopt;
  TSoftwareRow row;
  // The column numbers follow the select lists of NewestRow and RowOfVersion; a change of order
  // there must be made here too.
  row.swId = query.FieldInt64(0);
  row.version = query.FieldString(1);
  row.versionNum = query.FieldInt64(2);
  row.fileName = query.FieldString(3);
  return row;
}

}  // namespace

std::optional<TSoftwareRow> TdmUpgrader::NewestRow(const std::string& swName,
                                                   const std::string& targetPlatform) {
  if (!IsLibraryLoaded()) return std::nullopt;
  const auto connection = OpenConnection();
  // Declared after the connection and so destroyed before it. rowOf has copied the values out by
  // then.
  TSqlQuery query(*connection);
  query.SetSQL(
      "select sw_id, sw_version, version_num, file_name from software_title "
      "where sw_name=:sw_name and target_platform=:target_platform order by version_num desc limit 1");
  query.ParamString("sw_name", swName);
  query.ParamString("target_platform", targetPlatform);
  query.Open();
  return rowOf(query);
}

std::optional<TSoftwareRow> TdmUpgrader::RowOfVersion(const std::string& swName,
                                                      const std::string& targetPlatform,
                                                      const std::string& version) {
  if (!IsLibraryLoaded()) return std::nullopt;
  const auto connection = OpenConnection();
  TSqlQuery query(*connection);
  // storeFile looks up its row by the same conditions and order, so both settle on the same row
  // when several share a version.
  query.SetSQL(
      "select sw_id, sw_version, version_num, file_name from software_title "
      "where sw_name=:sw_name and target_platform=:target_platform and sw_version=:sw_version "
      "order by version_num desc limit 1");
  query.ParamString("sw_name", swName);
  query.ParamString("target_platform", targetPlatform);
  query.ParamString("sw_version", version);
  query.Open();
  return rowOf(query);
}

void TdmUpgrader::ReadStoredFile(int64_t swId, uint64_t limit,
                                 const std::function<void(const char*, size_t)>& sink) {
  // Raises instead of returning quietly, because a caller could not tell a silent return from a
  // stored file without parts.
  if (!IsLibraryLoaded()) throw ESoftwareLibError("No MySQL client library loaded");
  const auto connection = OpenConnection();
  TSqlQuery query(*connection);
  // Never more parts than the limit allows plus the one that shows it is
  // exceeded, so a lying row costs at most one part more on the wire.
  const uint64_t parts = limit / FilePartSize + 2;
  query.SetSQL("select file_data from software_file_data where sw_id=:sw_id order by part_no limit :parts");
  query.ParamInt64("sw_id", swId);
  query.ParamInt64("parts", static_cast<int64_t>(parts));
  query.Open();
  std::vector<char> buffer(FilePartSize);
  uint64_t total = 0;
  while (query.Next()) {
    const uint64_t size = query.FieldLength(0);
    // The length is tested before the field is read, and the part size first, which keeps a huge
    // length out of the sum. Parts already handed to sink stay there when this throws, so the
    // caller must discard them.
    if (size > FilePartSize || total + size > limit)
      throw ESoftwareLibError("The stored file is larger than the " + std::to_string(limit) +
                              " bytes it may have");
    total += size;
    query.ReadField(0, buffer, sink);
  }
}

void TdmUpgrader::UploadSoftware(const std::string& swName, const std::string& filePath,
                                 const std::string& targetPlatform, const std::string& swVersion,
                                 int64_t versionNum) {
  // The values follow the member order of TUpload. Four of them are strings, so a swapped pair
  // would still compile.
  UploadFiles({{swName, filePath, targetPlatform, swVersion, versionNum}});
}

void TdmUpgrader::UploadFiles(const std::vector<TUpload>& uploads) {
  // Returns without an error and without publishing; a caller learns of it only through
  // IsLibraryLoaded().
  if (!IsLibraryLoaded()) return;
  const auto connection = OpenConnection();
  std::unique_ptr<TSqlQuery> query;
  bool committed = false;
  withCleanup(
      [&] {
        // The transaction must be open before the turn is taken, and the turn taken before any row
        // is touched.
        EnsureTransaction(*connection);
        takeUploadTurn(*connection);
        query = NewQuery(*connection);
        for (const TUpload& upload : uploads) storeFile(*query, upload);
        CommitIfActive(*connection);
        // Set only after the commit returned, so a commit that throws still leads to the rollback
        // if the transaction is active.
        committed = true;
      },
      [&] {
        query.reset();
        if (!committed) RollbackIfActive(*connection);
        connection->Close();
      });
}

void TdmUpgrader::storeFile(TSqlQuery& query, const TUpload& upload) {
  // Only the row of this very version is replaced: a row of another
  // version, whatever its number, stays as it is.
  query.SetSQL(
      "select sw_id from software_title where sw_name=:sw_name and target_platform=:target_platform "
      "and sw_version=:sw_version order by version_num desc limit 1");
  query.ParamString("sw_name", upload.swName);
  query.ParamString("target_platform", upload.targetPlatform);
  query.ParamString("sw_version", upload.swVersion);
  query.Open();
  // Zero stands for no existing row and selects the insert below.
  int64_t swId = query.Next() ? query.FieldInt64(0) : 0;
  query.Clear();

  const std::string fileName = fileNamePart(upload.filePath);
  if (swId == 0) {
    // A new row starts with is_visible 0, and the update branch leaves that column alone. The
    // selects in this class do not filter on it.
    query.SetSQL(
        {"insert into software_title(sw_name, sw_version, version_num, target_platform, file_name, "
         "is_visible)",
         "values(:sw_name, :sw_version, :version_num, :target_platform, :file_name, 0)"});
    query.ParamString("sw_name", upload.swName);
    query.ParamString("sw_version", upload.swVersion);
    query.ParamInt64("version_num", upload.versionNum);
    query.ParamString("target_platform", upload.targetPlatform);
    query.ParamString("file_name", fileName);
    query.ExecSQL();
    swId = query.LastInsertId();
  } else {
    query.SetSQL({"update software_title set",
                  "sw_version=:sw_version, version_num=:version_num, file_name=:file_name",
                  "where sw_id=:sw_id"});
    query.ParamInt64("sw_id", swId);
    query.ParamInt64("version_num", upload.versionNum);
    query.ParamString("sw_version", upload.swVersion);
    query.ParamString("file_name", fileName);
    query.ExecSQL();
  }

  // All old parts go first: if a file of five parts were replaced by one of three, parts 3 and 4
  // would otherwise be read as its tail.
  query.SetSQL("delete from software_file_data where sw_id=:sw_id");
  query.ParamInt64("sw_id", swId);
  query.ExecSQL();

  query.SetSQL(
      "insert into software_file_data(sw_id, part_no, file_data) values(:sw_id, :part_no, :file_data)");
  query.ParamInt64("sw_id", swId);
  const std::string& filePath = upload.filePath;
  // Cleared so that the message cannot show a code left by an earlier call. A failure here comes
  // after the row was changed and relies on the caller's rollback.
  errno = 0;
  std::ifstream file(platform::utf8Path(filePath), std::ios::binary);
  if (!file) throw ESoftwareLibError("Unable to open file \"" + filePath + "\": " + errnoText(errno));
  // One buffer of a part's size serves every part: memory stays flat.
  std::vector<char> buffer(FilePartSize);
  // A file of 2500000 bytes becomes parts 0 and 1 of 1048576 bytes and part 2 of 402848. An exact
  // multiple ends on a read of zero bytes, so no empty part is stored, and an empty file stores no
  // parts.
  for (int32_t partNo = 0;; ++partNo) {
    errno = 0;
    file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (file.bad()) throw ESoftwareLibError("Unable to read file \"" + filePath + "\": " + errnoText(errno));
    const size_t count = static_cast<size_t>(file.gcount());
    if (count == 0) break;
    // sw_id stays bound from before the loop; only the number and the data change with each part.
    query.ParamInt32("part_no", partNo);
    query.ParamBlob("file_data", buffer.data(), count);
    query.ExecSQL();
    if (count < buffer.size()) break;
  }
  query.Clear();
}

std::string TdmUpgrader::DownloadSoftware(const std::string& dir, const std::string& swName,
                                          const std::string& targetPlatform) {
  if (!IsLibraryLoaded()) return "";
  const auto connection = OpenConnection();
  std::unique_ptr<TSqlQuery> query;
  return withCleanup(
      [&] {
        // Both selects run in one transaction, so under InnoDB's default isolation an upload
        // committed between them cannot mix its parts with the older row.
        EnsureTransaction(*connection);
        query = NewQuery(*connection);
        query->SetSQL(
            "select sw_id, file_name from software_title where sw_name=:sw_name and "
            "target_platform=:target_platform "
            "order by version_num desc limit 1");
        query->ParamString("sw_name", swName);
        query->ParamString("target_platform", targetPlatform);
        query->Open();
        // Leaves only the lambda; the cleanup still ends the transaction and closes the
        // connection.
        if (!query->Next()) return std::string();
        const int64_t swId = query->FieldInt64(0);
        const std::string storedName = query->FieldString(1);
        query->Clear();

        const std::string target = platform::joinPath(dir, StoredFileName(storedName));

        // Part by part into the file: one part in memory at a time.
        query->SetSQL("select file_data from software_file_data where sw_id=:sw_id order by part_no");
        query->ParamInt64("sw_id", swId);
        query->Open();
        // Created after the query has opened, so a failing statement leaves the target untouched.
        TDownloadFile file(target);
        std::vector<char> buffer(FilePartSize);
        while (query->Next())
          query->ReadField(0, buffer, [&file](const char* data, size_t size) { file.Write(data, size); });
        query->CloseResult();
        // Reached only when each part was read and written; an exception on the way skips it. A
        // title row without parts gets here too.
        file.Finish();
        return target;
      },
      [&] {
        query.reset();
        // Only selects ran, so after a failure as well a commit merely ends the transaction. When
        // the start itself failed, none is active and nothing is sent.
        CommitIfActive(*connection);
        connection->Close();
      });
}

void EnsureTransaction(TSqlConnection& connection) {
  if (connection.InTransaction()) return;
  try {
    connection.StartTransaction();
  } catch (const ESoftwareLibError& error) {
    // Retrying is harmless at this point because no statement of the transaction has run yet;
    // later, a new connection would lose the earlier ones.
    if (error.code() != mysql_api::ServerGoneError) throw;
    // The server dropped the connection: once more on a new one.
    connection.Close();
    connection.Open();
    connection.StartTransaction();
  }
}

void CommitIfActive(TSqlConnection& connection) {
  if (connection.InTransaction()) connection.Commit();
}

void RollbackIfActive(TSqlConnection& connection) {
  // The test lets a cleanup call this even when the transaction never started.
  if (connection.InTransaction()) connection.Rollback();
}

std::unique_ptr<TSqlQuery> NewQuery(TSqlConnection& connection) {
  return std::make_unique<TSqlQuery>(connection);
}
