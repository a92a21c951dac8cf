/*
 * Each connection is read up to the blank line, then a body up to any Content-Length, recorded
 * under a mutex, and only then passed to the handler, whose answer is written back with
 * Connection: close. Everything runs on one background thread, so a handler that blocks holds up
 * every later connection. requests() and paths() hand tests copies of the records. The destructor
 * sets stop_, shuts the listener down and joins the thread, so a handler still running must return
 * first.
 */
#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for the plugin tests: one connection
// at a time, one request per connection, answers from a handler. It records
// every request it receives so tests can tell what was (not) sent.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace plugins_test {

// Duplicate header names keep only the last value.
struct HttpRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

// A default answer is 200 OK with no headers and an empty body, sized by Content-Length.
struct HttpAnswer {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool until_close = false;                 // no Content-Length: the body ends with the connection
  std::chrono::milliseconds byte_pause{0};  // the body one byte at a time, this far apart
};

class LoopbackServer {
 public:
  using Handler = std::function<HttpAnswer(const HttpRequest&)>;

  // Port 0 lets the kernel choose; the real port is read back with getsockname before the thread
  // starts.
  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
        ::listen(listener_, 16))
      throw std::runtime_error("cannot listen on 127.0.0.1");
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  // The serve loop sees stop_ within its 100 ms poll timeout; a paced body also checks it between
  // bytes.
  ~LoopbackServer() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

  std::uint16_t port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return origin() + path; }

  // Returns a copy taken under the lock, so callers may keep it while the thread records more.
  std::vector<HttpRequest> requests() const {
    std::lock_guard guard(lock_);
    return requests_;
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& request : requests()) out.push_back(request.path);
    return out;
  }

 private:
  // Polls with a 100 ms timeout so stop_ is checked regularly; failed polls and accepts are
  // skipped, and each connection gets one answer and is closed.
  void serve() {
    while (!stop_) {
      pollfd watched{listener_, POLLIN, 0};
      if (::poll(&watched, 1, 100) <= 0) continue;
      int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      handle(connection);
      ::close(connection);
    }
  }

  void handle(int connection) {
    std::string data;
    char buffer[4096];
    std::size_t header_end;
    // If the peer closes before the blank line, the request is dropped unrecorded.
    while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      data.append(buffer, static_cast<std::size_t>(n));
    }
    HttpRequest request;
    std::string head = data.substr(0, header_end);
    std::size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    // For "GET /vyr/x HTTP/1.1" the method runs to the first space and the path lies between the
    // first and last space, giving "/vyr/x".
    request.method = first.substr(0, first.find(' '));
    std::size_t path_start = first.find(' ') + 1;
    request.path = first.substr(path_start, first.rfind(' ') - path_start);
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      std::size_t end = head.find("\r\n", pos);
      if (end == std::string::npos) end = head.size();
      std::string line = head.substr(pos, end - pos);
      // Lines without a colon are skipped; leading spaces are stripped from the value, trailing
      // ones are kept.
      if (auto colon = line.find(':'); colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        request.headers[name] = value;
      }
      pos = end + 2;
    }
    // Without Content-Length the body is whatever arrived with the headers; stoul throws on a
    // non-numeric value.
    std::size_t length = 0;
    if (auto it = request.headers.find("content-length"); it != request.headers.end())
      length = std::stoul(it->second);
    // Bytes read past the headers already belong to the body.
    request.body = data.substr(header_end + 4);
    while (request.body.size() < length) {
      ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.body.append(buffer, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard guard(lock_);
      requests_.push_back(request);
    }
    HttpAnswer answer = handler_(request);
    std::string text = "HTTP/1.1 " + std::to_string(answer.status) + " " + answer.reason + "\r\n";
    bool has_length = false;
    for (const auto& [name, value] : answer.headers) {
      text += name + ": " + value + "\r\n";
      if (name == "Content-Length") has_length = true;
    }
    // Content-Length is added unless the handler set it or until_close asks for a body that ends
    // with the connection.
    if (!has_length && !answer.until_close)
      text += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    text += "Connection: close\r\n\r\n";
    // Without a pause the whole response goes out in one send_all.
    if (answer.byte_pause.count() == 0) {
      send_all(connection, text + answer.body);
      return;
    }
    if (!send_all(connection, text)) return;
    for (char byte : answer.body) {
      if (stop_) return;
      std::this_thread::sleep_for(answer.byte_pause);
      if (!send_all(connection, std::string_view(&byte, 1))) return;
    }
  }

  // Loops over partial sends; MSG_NOSIGNAL turns a closed peer into an error return instead of
  // SIGPIPE.
  static bool send_all(int connection, std::string_view rest) {
    while (!rest.empty()) {
      ssize_t n = ::send(connection, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  Handler handler_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Mutable so the const requests() can lock it.
  mutable std::mutex lock_;
  std::vector<HttpRequest> requests_;
};

}  // namespace plugins_test
