// What the library's connection gives away: TLS with and without a verified
// certificate, and a server (or one posing as it) that asks for the password
// in clear.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "support/software_lib_server.h"
#include "support/temp_dir.h"

namespace {

// Throws instead of returning null, so a test without a usable library fails with the loader's
// reason and callers can dereference the result unchecked.
std::unique_ptr<TMysqlClient> loadClient() {
  std::string reason;
  auto client = TMysqlClient::Load(platform::systemMysqlClientLibraryPath(), &reason);
  if (!client) throw ESoftwareLibError("no client library: " + reason);
  return client;
}

// The Ssl_cipher of an open connection, "" when it is not encrypted.
std::string cipherOf(TSqlConnection& connection) {
  TSqlQuery query(connection);
  query.SetSQL("show status like 'Ssl_cipher'");
  // The statement answers with a name and a value, so column 1 is the cipher. It reports on the
  // session that asks, which is why the query must run on the connection under test.
  query.Open();
  return query.Next() ? query.FieldString(1) : "";
}

TEST(ConnectionSecurity, TlsWithTheServersCaIsVerifiedAndAnotherCaFails) {
  REQUIRE_TEST_SERVER();
  const std::string ca = testdb::env("MAINTD_TEST_DB_SSL_CA");
  ASSERT_FALSE(ca.empty()) << "with-mariadb.sh names no CA";
  testsupport::TempDir dir;
  const std::string otherCa = dir.file("other-ca.pem");
  // A self-signed certificate made on the spot: well formed, but not the one that signed the
  // server's certificate. That way the last case fails on verification and not on an unreadable
  // file.
  const std::string make =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj '/CN=other CA' -keyout '" +
      dir.file("other-key.pem") + "' -out '" + otherCa + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);

  const auto client = loadClient();
  // The third case leaves ssl off and still expects encryption: naming a CA is enough to ask for
  // TLS.
  const struct {
    const char* what;
    bool ssl;
    std::string ca;
    bool connects;
    bool encrypted;
  } cases[] = {
      {"plain", false, "", true, false},
      {"encrypted, certificate not checked", true, "", true, true},
      {"verified against the server's CA", false, ca, true, true},
      {"verified against another CA", true, otherCa, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SoftwareLibSettings settings = testdb::Account("READER");
    settings.ssl = c.ssl;
    settings.sslCa = c.ca;
    TSqlConnection connection(*client, settings, "software_lib");
    if (!c.connects) {
      // No session exists after a refused connection, so the cipher query is skipped.
      EXPECT_THROW(connection.Open(), ESoftwareLibError);
      continue;
    }
    ASSERT_NO_THROW(connection.Open());
    EXPECT_EQ(!cipherOf(connection).empty(), c.encrypted);
  }
}

// A server of a few lines: greets with a handshake naming greetPlugin; when
// the client answers, asks to switch to switchPlugin (unless empty). Records
// every byte it receives.
class FakeServer {
 public:
  FakeServer(std::string greetPlugin, std::string switchPlugin)
      : greet_(std::move(greetPlugin)), switch_(std::move(switchPlugin)) {
    // The port stays 0 in the zeroed address, so the system picks a free one and getsockname reads
    // it back. The socket already listens when the thread starts, so a client may connect as soon
    // as the constructor returns.
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("no listening socket");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeServer() {
    // Waits for serve to end before the listener is closed. As accept has no time limit, a client
    // must have connected at least once or this join never returns.
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  unsigned Port() const { return port_; }
  // Everything received; valid after the client has gone.
  std::string Received() {
    // The join also orders the memory accesses: the thread has finished writing received_ before
    // it is read, so no lock is needed.
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  // Frames a payload as the MySQL protocol does: three length bytes, lowest first, then the
  // sequence number. A 5-byte payload with sequence 2 starts 05 00 00 02.
  static std::string packet(uint8_t sequence, const std::string& payload) {
    const size_t n = payload.size();
    return std::string{static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff),
                       static_cast<char>((n >> 16) & 0xff), static_cast<char>(sequence)} +
           payload;
  }
  std::string handshake() const {
    std::string p;
    p += '\x0a';
    p += std::string("5.5.5-10.11.6-MariaDB") + '\0';
    // The length is given because the text holds zero bytes, at which the plain constructor would
    // stop.
    p += std::string("\x01\x00\x00\x00", 4);  // connection id
    p += "abcdefgh";                          // scramble, first part
    p += '\0';
    p += std::string("\x0d\xa2", 2);  // capabilities: protocol 4.1, secure connection, ...
    p += '\x21';                      // utf8
    p += std::string("\x02\x00", 2);  // status
    p += std::string("\x08\x00", 2);  // capabilities, upper half: plugin auth
    p += '\x15';                      // scramble length 21
    p += std::string(10, '\0');
    // 8 bytes above, 12 here and the closing zero make up the announced 21.
    p += std::string("ijklmnopqrst") + '\0';  // scramble, second part
    p += greet_ + '\0';
    return packet(0, p);
  }
  void serve() {
    const int peer = ::accept(listener_, nullptr, nullptr);
    if (peer < 0) return;
    const std::string hello = handshake();
    (void)!::write(peer, hello.data(), hello.size());
    bool switched = false;
    for (;;) {
      pollfd waiting{peer, POLLIN, 0};
      // Five seconds of silence end the loop, so a client that keeps its socket open cannot block
      // the join for good.
      if (::poll(&waiting, 1, 5000) <= 0) break;
      char buffer[4096];
      const ssize_t n = ::read(peer, buffer, sizeof buffer);
      if (n <= 0) break;
      received_.append(buffer, static_cast<size_t>(n));
      if (!switched && !switch_.empty()) {
        // Asks for the switch once, after the first bytes from the client; whatever follows is
        // just recorded. The request has sequence 2 because the greeting was 0 and the client's
        // answer 1.
        switched = true;
        const std::string request = packet(2, "\xfe" + switch_ + '\0' + "abcdefghijklmnopqrst" + '\0');
        (void)!::write(peer, request.data(), request.size());
      }
    }
    ::close(peer);
  }

  std::string greet_, switch_;
  int listener_ = -1;
  unsigned port_ = 0;
  std::string received_;
  std::thread thread_;
};

TEST(ConnectionSecurity, AServerAskingForTheClearPasswordNeverReceivesIt) {
  const auto client = loadClient();
  const struct {
    const char* what;
    std::string greet, switchTo;
    bool answersFirst;  // the client sends its (hashed) first answer
  } cases[] = {
      {"greets with the clear-text plugin", "mysql_clear_password", "", false},
      {"switches to the clear-text plugin", "mysql_native_password", "mysql_clear_password", true},
      {"switches to the dialog plugin", "mysql_native_password", "dialog", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeServer server(c.greet, c.switchTo);
    SoftwareLibSettings settings;
    settings.host = "127.0.0.1";
    settings.port = server.Port();
    settings.user = "maintd_reader";
    settings.password = "qzxwvutsr";
    TSqlConnection connection(*client, settings, "software_lib");
    try {
      connection.Open();
      ADD_FAILURE() << "connected to the fake server";
    } catch (const ESoftwareLibError& e) {
      // The error must name the client's own restriction on plugins; a lost connection or a
      // timeout would not prove that the client refused.
      EXPECT_NE(std::string(e.what()).find("restricted_auth"), std::string::npos) << e.what();
    }
    // Closed before Received joins the thread: a socket still open here would keep the server
    // waiting until its poll times out.
    connection.Close();
    const std::string received = server.Received();
    EXPECT_EQ(received.find("qzxwvutsr"), std::string::npos);
    // The user name travels in the client's first answer, so its presence shows how far the login
    // got. In the first case the client gives up on the greeting and sends no name.
    EXPECT_EQ(received.find("maintd_reader") != std::string::npos, c.answersFirst);
  }
}

}  // namespace
