/*
 * Runs one HTTP transfer through libcurl, one hop per URL. perform owns the loop over
 * redirections, and perform_hop sets up a fresh curl handle for each URL with curl's own redirect
 * following turned off. Each hop's callbacks write into a Hop: on_header parses status lines and
 * header fields and decides whether the answer is a redirect to follow, on_body collects or
 * forwards the body of the final answer only, and on_progress polls the shared cancel flag.
 * Between hops, perform admits the target again, works out the time left from one deadline fixed
 * at the start, and rewrites the method, body and headers. global_init must run before any handle
 * is made, and perform calls it first.
 */
#include "plugins/http_transfer.hpp"

#include "shell/text.hpp"

#include <curl/curl.h>
#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <mutex>

namespace shell::http {
namespace {

// Dropped when a redirect turns the request into a GET without a body.
constexpr std::string_view kBodyHeaders[] = {"content-encoding", "content-language",
                                             "content-location", "content-type", "content-length"};
// Credentials meant for one origin are not handed to another.
constexpr std::string_view kCredentialHeaders[] = {"authorization", "cookie",
                                                   "proxy-authorization"};
// A server that stops sending for this long ends the transfer.
constexpr long kStallSeconds = 60;

// Runs curl's and libsodium's process-wide setup exactly once, however many threads call perform
// at the same time.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    if (sodium_init() < 0) std::abort();  // no safe Base64 or signature checks without it
  });
}

// Origins match only when scheme, host and port all match, so going from http to https on the same
// host counts as a different origin.
bool same_origin(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// Removes every header whose lower-cased name is in names, so both 'Cookie' and 'COOKIE' go; the
// lists passed in must hold lower-case names.
void drop_headers(Headers& headers, std::span<const std::string_view> names) {
  std::erase_if(headers, [&](const auto& header) {
    return std::ranges::find(names, ascii_lower(header.first)) != names.end();
  });
}

// Only the header side is lowered, so name must already be lower case for the match to ignore
// case.
bool has_header(const Headers& headers, std::string_view name) {
  return std::ranges::any_of(headers, [&](const auto& h) { return ascii_lower(h.first) == name; });
}

// Returns the first header with a matching name, ignoring case; later duplicates are never seen.
std::optional<std::string> header_value(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (ascii_lower(key) == name) return value;
  return std::nullopt;
}

// Supplies the reason phrase when the server sent none, as with an 'HTTP/2 200' status line; an
// unlisted code gives an empty text.
std::string_view canonical_reason(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

// Only these five codes can be followed; 300 and 304, for example, come back as the answer.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Lets unique_ptr free both kinds of curl object, choosing the cleanup call by pointer type.
struct CurlDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What the callbacks of one hop collect.
struct Hop {
  // Borrowed from perform_hop's caller, which keeps the Transfer alive for the whole
  // curl_easy_perform call that drives the callbacks.
  const Transfer* transfer = nullptr;
  // False when the transfer allows no redirections, so even a 3xx with a Location header becomes
  // the final answer.
  bool may_follow = false;
  long status = 0;
  std::string reason;
  Headers headers;
  bool follow = false;  // this answer is a redirect that will be followed
  // Set once on_start has fired, so the final answer's start is reported at most once per hop.
  bool started = false;
  bool aborted_by_receiver = false;
  std::optional<std::uint64_t> body_limit;  // a collected body's bound
  bool body_too_large = false;
  Bytes body;
};

void status_line(Hop& hop, std::string_view line) {
  // "HTTP/1.1 200 OK": a new answer begins (after a 100 Continue, say).
  hop.headers.clear();
  hop.reason.clear();
  // The code is the number after the first space: 'HTTP/1.1 404 Not Found' gives 404 and the
  // reason 'Not Found'. A line with no space keeps the previous status.
  auto space = line.find(' ');
  if (space == std::string_view::npos) return;
  std::string_view rest = line.substr(space + 1);
  long code = 0;
  std::from_chars(rest.data(), rest.data() + rest.size(), code);
  hop.status = code;
  if (auto reason = rest.find(' '); reason != std::string_view::npos)
    hop.reason = std::string(trim_field(rest.substr(reason + 1)));
}

// Content-Length counts only when the whole trimmed value is a decimal number; '12abc' or '-1'
// give none, and the size is then checked only as bytes arrive.
std::optional<std::uint64_t> content_length(const Headers& headers) {
  auto value = header_value(headers, "content-length");
  if (!value) return std::nullopt;
  std::uint64_t n = 0;
  auto text = trim_field(*value);
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// curl calls this once per raw header line of every answer, interim ones included; returning fewer
// bytes than it was given makes curl abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    status_line(hop, line);
  } else if (trim_field(line).empty()) {
    // End of one answer's headers; informational answers are skipped.
    if (hop.status >= 200) {
      // A redirect is followed only when following is allowed, the code is one of the five and a
      // Location header exists; a 302 without Location is the final answer.
      hop.follow = hop.may_follow && is_redirect(hop.status) &&
                   header_value(hop.headers, "location").has_value();
      if (!hop.follow && !hop.started) {
        hop.started = true;
        const auto length = content_length(hop.headers);
        // Refused before a byte of it arrives; a HEAD answer carries none.
        if (hop.body_limit && length && *length > *hop.body_limit) {
          hop.body_too_large = true;
          return 0;
        }
        if (hop.transfer->on_start) hop.transfer->on_start(hop.status, length);
      }
    }
  } else if ((line.front() == ' ' || line.front() == '\t') && !hop.headers.empty()) {
    // After 'X: a', a line ' b' turns the value into 'a b'.
    hop.headers.back().second += " " + std::string(trim_field(line));  // obsolete line folding
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    // Lines without a colon are ignored; name and value are trimmed, but the name keeps its case.
    hop.headers.emplace_back(std::string(trim_field(line.substr(0, colon))),
                             std::string(trim_field(line.substr(colon + 1))));
  }
  return size * count;
}

// Returning CURL_WRITEFUNC_ERROR stops curl; perform_hop then uses the hop's flags to tell whether
// the receiver or the size bound stopped it.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t n = size * count;
  if (hop.follow) return n;  // the body of a redirect is not the answer
  std::span<const std::uint8_t> piece(reinterpret_cast<const std::uint8_t*>(data), n);
  if (hop.transfer->on_data) {
    if (!hop.transfer->on_data(piece)) {
      hop.aborted_by_receiver = true;
      return CURL_WRITEFUNC_ERROR;
    }
  } else {
    // The piece is compared with the room left, and body.size() never exceeds the limit, so the
    // subtraction cannot underflow: with a limit of 10 and 8 bytes held, a 3-byte piece fails.
    if (hop.body_limit && n > *hop.body_limit - hop.body.size()) {
      hop.body_too_large = true;
      return CURL_WRITEFUNC_ERROR;
    }
    hop.body.insert(hop.body.end(), piece.begin(), piece.end());
  }
  return n;
}

// A nonzero return makes curl abort the transfer; curl also calls this while no data flows, so a
// cancel is seen during a stalled wait too.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& hop = *static_cast<Hop*>(user);
  const auto& cancelled = hop.transfer->cancelled;
  return cancelled && cancelled->load() ? 1 : 0;
}

struct HopResult {
  Hop hop;
  std::string redirect_url;
};

using SteadyClock = std::chrono::steady_clock;

std::string body_too_large_error(const Url& url, std::uint64_t limit) {
  return "the response body from " + url.href + " is larger than " + std::to_string(limit) +
         " bytes";
}

// Whole seconds print as seconds: 60000 ms gives '60 s', while 1500 ms gives '1500 ms'.
std::string deadline_error(const Url& url, std::chrono::milliseconds deadline) {
  const auto ms = deadline.count();
  const std::string span =
      ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  return "the request for url (" + url.href + ") did not finish within " + span;
}

// Sends one request to url on a fresh handle and returns what the hop collected, plus the target
// when the answer is a redirect to follow; remaining is the time left of the overall deadline, and
// none means unbounded.
Result<HopResult> perform_hop(const Url& url, const std::string& method, const Headers& headers,
                              const std::optional<Bytes>& data, const Transfer& transfer,
                              bool may_follow, std::optional<std::chrono::milliseconds> remaining) {
  std::unique_ptr<CURL, CurlDeleter> easy(curl_easy_init());
  if (!easy) return fail("failed to create an HTTP request");
  HopResult result;
  Hop& hop = result.hop;
  hop.transfer = &transfer;
  hop.may_follow = may_follow;
  // The in-memory bound applies only when the body is collected here; a HEAD answer has no body to
  // bound.
  if (!transfer.on_data && method != "HEAD") hop.body_limit = transfer.max_body_bytes;
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* e = easy.get();

  curl_easy_setopt(e, CURLOPT_URL, url.href.c_str());
  // Only http and https are allowed, and curl does not follow redirects itself, so each target
  // goes back through perform and admit.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // NOSIGNAL keeps curl from using signals for its timeouts, which matters when transfers run on
  // several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
  // A transfer slower than 1 byte per second for kStallSeconds is ended by curl as stalled.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  // The value is clamped to at least 1 ms, because 0 means no time-out to curl, and at most to the
  // largest 32-bit long.
  if (remaining)
    curl_easy_setopt(
        e, CURLOPT_TIMEOUT_MS,
        static_cast<long>(std::clamp<std::int64_t>(remaining->count(), 1, 0x7fffffff)));
  if (transfer.connect_timeout_ms)
    curl_easy_setopt(
        e, CURLOPT_CONNECTTIMEOUT_MS,
        static_cast<long>(std::min<std::uint64_t>(*transfer.connect_timeout_ms, 0x7fffffff)));

  std::unique_ptr<curl_slist, CurlDeleter> list;
  // curl_slist_append returns the list head, or null on failure; the unique_ptr is pointed at the
  // result without freeing the list it held, and on failure the old list stays and that header is
  // skipped.
  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next) {
      (void)list.release();
      list.reset(next);
    }
  };
  for (const auto& [name, value] : headers)
    add_header(value.empty() ? name + ";" : name + ": " + value);

  // Every method other than GET and HEAD carries a body, empty when no data was given, so a DELETE
  // without data sends a zero-length body.
  const bool has_body = data.has_value() || (method != "GET" && method != "HEAD");
  if (method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (has_body) {
    // POSTFIELDS needs a pointer even for zero bytes, and the static byte gives one that outlives
    // the call; the explicit size lets the data be binary without curl measuring it with strlen.
    static const std::uint8_t empty = 0;
    const std::uint8_t* bytes = data && !data->empty() ? data->data() : &empty;
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(data ? data->size() : 0));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, bytes);
    // CUSTOMREQUEST puts the page's method on the wire, where POSTFIELDS alone would send POST.
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    // curl's form content type and 100-continue wait are not the page's.
    if (!has_header(headers, "content-type")) add_header("Content-Type:");
    if (!has_header(headers, "expect")) add_header("Expect:");
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  if (list) curl_easy_setopt(e, CURLOPT_HTTPHEADER, list.get());

  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &hop);
  // Progress callbacks are off by default; turning them on is what lets on_progress see a cancel.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &hop);

  CURLcode code = curl_easy_perform(e);
  // A cancel is checked before any other outcome, so a cancelled transfer always reports
  // kCancelledError.
  if (transfer.cancelled && transfer.cancelled->load()) return fail(std::string(kCancelledError));
  if (code != CURLE_OK) {
    if (hop.body_too_large) return fail(body_too_large_error(url, transfer.max_body_bytes));
    // The hop's time-out is what is left of the deadline; only a shorter
    // connect time-out that struck first is a time-out of its own.
    if (code == CURLE_OPERATION_TIMEDOUT && remaining) {
      // CONNECT_TIME_T stays 0 when no connection was made. With a 5000 ms connect time-out, 20000
      // ms left and no connection, curl's own error is reported; in every other time-out the
      // deadline message is given.
      curl_off_t connected = 0;
      curl_easy_getinfo(e, CURLINFO_CONNECT_TIME_T, &connected);
      const bool connect_first =
          connected == 0 && transfer.connect_timeout_ms &&
          *transfer.connect_timeout_ms < static_cast<std::uint64_t>(remaining->count());
      if (!connect_first) return fail(deadline_error(url, *transfer.deadline));
    }
    // A receiver's refusal is reported apart from curl's generic write error.
    if (hop.aborted_by_receiver) return fail("the transfer from " + url.href + " was aborted");
    std::string detail =
        error_text[0] ? std::string(trim_field(error_text)) : curl_easy_strerror(code);
    return fail("error sending request for url (" + url.href + "): " + detail);
  }
  // The status curl recorded replaces the one parsed from the status line.
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &hop.status);
  if (hop.follow) {
    char* target = nullptr;
    // curl resolves a relative Location against the current URL; the raw header is the fallback
    // when it gives none.
    if (curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target)
      result.redirect_url = target;
    else
      result.redirect_url = header_value(hop.headers, "location").value_or("");
  }
  return result;
}

}  // namespace

// Leading spaces and tabs are removed, and trailing CR and LF as well, because curl hands over
// header lines with their line ends.
std::string_view trim_field(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

Result<Response> perform(const Url& first, const Transfer& transfer) {
  global_init();
  Url url = first;
  std::string method = transfer.method;
  Headers headers = transfer.headers;
  std::optional<Bytes> data = transfer.data;
  std::optional<SteadyClock::time_point> ends;
  // One end time for the whole transfer, fixed before the first hop, so all redirects share it
  // rather than each getting the full deadline.
  if (transfer.deadline) ends = SteadyClock::now() + *transfer.deadline;
  for (std::uint32_t hops = 0;; ++hops) {
    // Admission runs before every hop, so a redirect target that admit refuses never receives a
    // byte.
    if (transfer.admit)
      if (auto admitted = transfer.admit(url); !admitted) return fail(admitted.error());
    std::optional<std::chrono::milliseconds> remaining;
    if (ends) {
      // Rounded up, so a fraction of a millisecond left still allows one attempt instead of
      // failing at zero.
      remaining = std::chrono::ceil<std::chrono::milliseconds>(*ends - SteadyClock::now());
      if (remaining->count() <= 0) return fail(deadline_error(url, *transfer.deadline));
    }
    auto done =
        perform_hop(url, method, headers, data, transfer, transfer.max_redirections > 0, remaining);
    if (!done) return fail(done.error());
    Hop& hop = done->hop;
    if (!hop.follow) {
      Response response;
      response.status = hop.status;
      // A reason sent by the server is used; otherwise the standard phrase for the code.
      response.status_text =
          hop.reason.empty() ? std::string(canonical_reason(hop.status)) : std::move(hop.reason);
      response.url = url.href;
      response.headers = std::move(hop.headers);
      response.body = std::move(hop.body);
      return response;
    }
    // hops counts the redirects already followed: with max_redirections 2, the answers at hops 0
    // and 1 may redirect, and a third redirect at hops 2 fails.
    if (hops >= transfer.max_redirections)
      return fail("error following redirect for url (" + url.href + "): too many redirects");
    auto next = parse_url(done->redirect_url);
    if (!next) return fail("error following redirect for url (" + url.href + "): invalid target");
    // A 303, or a 301/302 after a POST, turns into a bodiless GET.
    if ((hop.status == 303 && method != "HEAD") ||
        ((hop.status == 301 || hop.status == 302) && method == "POST")) {
      method = "GET";
      data.reset();
      drop_headers(headers, kBodyHeaders);
    }
    // Compared before url moves on, so credentials are dropped at the first cross-origin hop and
    // stay dropped for every later one.
    if (!same_origin(url, *next)) drop_headers(headers, kCredentialHeaders);
    url = std::move(*next);
  }
}

}  // namespace shell::http
