#pragma once
// The HTTP client plugin: a page prepares a request (fetch), sends it
// (fetch_send) and reads the answer's body (fetch_read_body), each step by
// resource id. Every URL a request reaches, the first and each redirect's,
// must lie inside the command's scope; nothing is sent to any other.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/http_transfer.hpp"
#include "shell/access.hpp"
#include "shell/app.hpp"
#include "shell/ipc.hpp"
#include "shell/resources.hpp"
#include "shell/result.hpp"

namespace shell::http {

inline constexpr std::string_view kPluginName = "http";

// The error a URL outside the scope gets, naming the URL as given.
std::string scope_error(std::string_view url);

// The page's `clientConfig`, checked: a token method, header names and
// values that can't smuggle extra lines, data as Base64.
struct RequestConfig {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<Bytes> data;
  std::optional<std::uint64_t> connect_timeout_ms;
  std::optional<std::uint32_t> max_redirections;
};
Result<RequestConfig> parse_client_config(const Json& config);

// Who holds a resource: the page that created it. Another page's ids are
// unknown to a caller; tests may use any object or none.
using Owner = ResourceOwner;

// What bounds a page's request.
struct Limits {
  std::uint64_t max_body_bytes = kMaxBodyBytes;
  std::chrono::milliseconds deadline = kRequestDeadline;
};

// The plugin's resources and commands, without the shell around them.
class Client {
 public:
  explicit Client(Limits limits = {}) : limits_(limits) {}

  // Checks the URL against the scope before anything else; nothing is sent
  // yet. A null scope admits nothing.
  Result<std::uint64_t> fetch(const Json& client_config, const CommandScope* scope,
                              const Owner& owner = nullptr);
  // Sends the request (blocking) and keeps the body for fetch_read_body:
  // {"status", "statusText", "url", "headers", "rid"}.
  Result<Json> send(std::uint64_t rid, const Owner& owner = nullptr);
  // Base64 of the whole body; the body is released.
  Result<std::string> read_body(std::uint64_t rid, const Owner& owner = nullptr);
  // Aborts a request being sent, or drops one not sent yet; unknown ids are
  // ignored.
  void cancel(std::uint64_t rid, const Owner& owner = nullptr);
  void cancel_body(std::uint64_t rid, const Owner& owner = nullptr);
  // Cancels the request or drops the body under `rid`; false when unknown.
  bool close(std::uint64_t rid, const Owner& owner);

 private:
  struct Request {
    RequestConfig config;
    CommandScope scope;
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> sent{false};
  };
  Limits limits_;
  ResourceTable<std::shared_ptr<Request>> requests_;
  ResourceTable<std::shared_ptr<Bytes>> bodies_;
};

// The plugin "http" with its five commands over one Client.
Plugin plugin();

}  // namespace shell::http
