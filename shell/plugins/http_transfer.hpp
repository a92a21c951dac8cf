#pragma once
// The transfer engine under the HTTP plugin and the updater: one request
// over libcurl, redirections followed here so that every target is admitted
// before anything is sent to it, bounded in size and time.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/access.hpp"
#include "shell/result.hpp"

namespace shell::http {

// Redirections followed when a request names no limit.
inline constexpr std::uint32_t kDefaultMaxRedirections = 10;
// The largest body collected in memory: far above any release list, far
// below what would stall the page that decodes it.
inline constexpr std::uint64_t kMaxBodyBytes = 8 * 1024 * 1024;
// A page's request ends by then, redirections included, however slowly the
// server sends.
inline constexpr std::chrono::seconds kRequestDeadline{60};

using Headers = std::vector<std::pair<std::string, std::string>>;
using Bytes = std::vector<std::uint8_t>;

struct Response {
  long status = 0;
  std::string status_text;
  std::string url;  // the last URL, after redirections
  Headers headers;
  Bytes body;
};

// One transfer over libcurl with redirections followed here, not by curl,
// so that each target passes `admit` before anything is sent to it.
struct Transfer {
  std::string method = "GET";
  Headers headers;
  std::optional<Bytes> data;
  std::optional<std::uint64_t> connect_timeout_ms;
  std::uint32_t max_redirections = kDefaultMaxRedirections;
  // A collected body (no on_data) longer than this fails the transfer; a
  // receiver of on_data bounds what it takes itself.
  std::uint64_t max_body_bytes = kMaxBodyBytes;
  // The whole transfer, every redirection included, fails once this has
  // passed; none: only a stalled server ends it.
  std::optional<std::chrono::milliseconds> deadline;
  // Consulted for the first URL and every redirect target; an error ends
  // the transfer with that text.
  std::function<Status(const Url&)> admit;
  // The final answer's headers are in: its status and Content-Length.
  std::function<void(long, std::optional<std::uint64_t>)> on_start;
  // A piece of the final answer's body; false aborts. When set, the body
  // is not collected in the response.
  std::function<bool(std::span<const std::uint8_t>)> on_data;
  // Set from another thread to abort.
  std::shared_ptr<const std::atomic<bool>> cancelled;
};
Result<Response> perform(const Url& url, const Transfer& transfer);

// The text reported when a transfer was cancelled.
inline constexpr std::string_view kCancelledError = "request cancelled";

// A header value without the white space around it.
std::string_view trim_field(std::string_view text);

}  // namespace shell::http
