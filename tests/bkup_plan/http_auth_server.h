/*
 * One thread takes connections on a loopback socket one after another, reads a request up to its
 * blank line, sends a fixed 401 and closes. The test gets the address from url() and the number of
 * accepted connections from requests(), which is atomic because the thread raises it meanwhile.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace testsupport {

// A local HTTP server that answers every request with 401 and a Basic
// challenge, as a git server does that wants a user name and password.
class HttpAuthServer {
 public:
  HttpAuthServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    // The address went into bind with port 0, so the system picked a free port; getsockname tells
    // which.
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpAuthServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  HttpAuthServer(const HttpAuthServer&) = delete;
  HttpAuthServer& operator=(const HttpAuthServer&) = delete;

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int requests() const { return requests_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms limit brings the loop back to stop_, so the destructor's join can end without a
      // further connection.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      ++requests_;
      char buf[4096];
      std::string request;
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      static const char kAnswer[] =
          "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"backup\"\r\n"
          "Content-Length: 0\r\nConnection: close\r\n\r\n";
      // The size leaves out the closing NUL, and MSG_NOSIGNAL keeps a client that hung up from
      // ending the test with SIGPIPE.
      [[maybe_unused]] ssize_t sent = ::send(c, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
      ::close(c);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace testsupport
