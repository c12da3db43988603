// Without a client library the module is silent and never reaches the network.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "dm_upgrader/dm_upgrader.h"
#include "dm_upgrader/mysql_client.h"
#include "platform/dynamic_library.h"
#include "support/temp_dir.h"

namespace {

using testsupport::TempDir;

// A listening socket on 127.0.0.1 that records whether anyone connected.
class Listener {
 public:
  // Port 0, left by the zeroed address, makes the kernel pick a free port, so parallel runs do not
  // collide. getsockname then reads back the port that was picked.
  Listener() {
    // Non-blocking, because Connected() calls accept, which would otherwise hang in the very case
    // the test hopes for: nobody came.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // From here the kernel completes connections into its queue by itself, so a client is noticed
    // later even though no thread accepts at the time.
    EXPECT_EQ(::listen(fd_, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }
  unsigned port() const { return port_; }
  // Takes one waiting connection off the queue, so a second call reports the next client, not the
  // same one again. Any accept error, including an empty queue, reads as "nobody connected".
  bool Connected() {
    const int client = ::accept(fd_, nullptr, nullptr);
    if (client < 0) return false;
    ::close(client);
    return true;
  }

 private:
  int fd_ = -1;
  unsigned port_ = 0;
};

// The settings name a real, listening server, so a stray attempt to connect would succeed and be
// seen rather than fail quietly.
TEST(DmUpgraderWithoutLibrary, EveryOperationIsEmptyAndSilent) {
  Listener server;
  TempDir dir;
  SoftwareLibSettings settings;
  settings.host = "127.0.0.1";
  settings.port = server.port();
  settings.password = "secret";
  // Neither candidate is ever created in dir, so the search for a library runs through both and
  // ends with nothing loaded.
  TdmUpgrader upgrader(TdmUpgrader::Options{{dir.file("libmysql64.dll"), dir.file("missing.so")}, settings});
  EXPECT_FALSE(upgrader.IsLibraryLoaded());
  EXPECT_EQ(upgrader.GetNewestVersion("岚舟电脑维护精灵发行版", "Linux64"), "");
  EXPECT_EQ(upgrader.DownloadSoftware(dir.str(), "swap_launcher", "Linux64"), "");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the upload is given its path.
  std::ofstream(dir.file("build")) << "x";
  EXPECT_NO_THROW(upgrader.UploadSoftware("t", dir.file("build"), "Linux64", "v", 1));
  // Asked after the version query, the download and the upload, so one look at the queue covers
  // all of them.
  EXPECT_FALSE(server.Connected());
  // The download was given this same folder as its target, so a partial or empty file left behind
  // would raise the count to 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // only "build"
}

TEST(DmUpgraderWithoutLibrary, LibraryThatLacksTheInterfaceIsNotLoaded) {
  // A real shared library, but not a MySQL client: not loaded, no error.
  TdmUpgrader upgrader(TdmUpgrader::Options{{"/lib/x86_64-linux-gnu/libz.so.1"}, {}});
  EXPECT_FALSE(upgrader.IsLibraryLoaded());
}

// One library object goes through all steps, and each refusal is followed by a change of a single
// condition, so a later success shows what the refusal was about.
TEST(DynamicLibrary, RefusesFilesOthersCouldHavePlanted) {
  TempDir dir;
  platform::DynamicLibrary library;
  // Ends the check of parent folders at dir. Temporary folders commonly lie below one that
  // everyone may write, which would refuse every load here.
  library.setTrustedFolder(dir.str());
  std::string error;
  EXPECT_FALSE(library.load(dir.file("none.so"), &error));
  EXPECT_NE(error.find("none.so"), std::string::npos) << error;

  // A copy of a real library that the group may change, and a link to one.
  const std::string system = platform::systemMysqlClientLibraryPath();
  // The skip leaves the test at this point, but the checks of the missing file above have already
  // run.
  if (system.empty()) GTEST_SKIP() << "no system client library";
  const std::string copy = dir.file("libclient.so");
  std::filesystem::copy_file(system, copy);
  // permissions() replaces the whole mode, here with 0720: the owner's rights plus the group's
  // write bit.
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all | std::filesystem::perms::group_write);
  EXPECT_FALSE(library.load(copy, &error));
  EXPECT_NE(error.find("it can be changed by other users"), std::string::npos) << error;
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  EXPECT_TRUE(library.load(copy, &error)) << error;
  EXPECT_NE(library.symbol("mysql_init"), nullptr);
  EXPECT_EQ(library.symbol("no_such_function"), nullptr);

  const std::string link = dir.file("link.so");
  std::filesystem::create_symlink(copy, link);
  // The link's target has just been loaded successfully, so the refusal is about the link itself.
  EXPECT_FALSE(library.load(link, &error));
  // A failed load also drops the library loaded before it: the object does not go on serving
  // symbols from the earlier copy.
  EXPECT_FALSE(library.isLoaded());

  // A folder between the file and the trusted folder that others may write.
  const std::string folder = dir.file("DBClient");
  std::filesystem::create_directory(folder);
  const std::string inFolder = folder + "/libclient.so";
  std::filesystem::copy_file(copy, inFolder);
  // The file inside keeps its private mode; the folder's 0777 alone must be enough, since whoever
  // can write a folder can replace the files in it.
  std::filesystem::permissions(folder, std::filesystem::perms::all);
  EXPECT_FALSE(library.load(inFolder, &error));
  EXPECT_EQ(error, "cannot load " + inFolder + ": its folder " + folder + " can be changed by other users");
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  EXPECT_TRUE(library.load(inFolder, &error)) << error;

  // Without a trusted folder every folder up to the root counts.
  bool openAbove = false;
  // Walks from dir up to, but not including, the root and notes whether others may write any
  // folder on the way. A sticky /tmp (1777) counts as open too.
  for (auto p = std::filesystem::path(dir.str()); p != p.root_path(); p = p.parent_path())
    openAbove = openAbove || (std::filesystem::status(p).permissions() &
                              std::filesystem::perms::others_write) != std::filesystem::perms::none;
  library.setTrustedFolder("");
  // The right answer depends on where the temporary folder lies: below /tmp with mode 1777 the
  // load must fail, below private folders it must succeed.
  EXPECT_EQ(library.load(inFolder, &error), !openAbove) << error;
}

TEST(MysqlClientVersion, AcceptsKnownFamilies) {
  for (const char* good : {"5.6.51", "10.5.12", "3.3.20", "3.1.0"})
    EXPECT_TRUE(TMysqlClient::IsSupportedClientVersion(good)) << good;
  // "30.1" shows that a leading 3 is not enough, and "5.7.1" that the second number counts as
  // well, since 5.6.51 passes.
  for (const char* bad : {"5.7.1", "8.0.30", "", "30.1", "1.0"})
    EXPECT_FALSE(TMysqlClient::IsSupportedClientVersion(bad)) << bad;
}

}  // namespace
