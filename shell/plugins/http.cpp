#include "plugins/http.hpp"

#include "shell/assets.hpp"
#include "shell/base64.hpp"
#include "shell/text.hpp"

#include <curl/curl.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace shell::http {
namespace {

// Fetch refuses these outright; curl would happily tunnel or echo.
constexpr std::string_view kForbiddenMethods[] = {"CONNECT", "TRACE", "TRACK"};
// Dropped when a redirect turns the request into a GET without a body.
constexpr std::string_view kBodyHeaders[] = {"content-encoding", "content-language",
                                             "content-location", "content-type", "content-length"};
// Credentials meant for one origin are not handed to another.
constexpr std::string_view kCredentialHeaders[] = {"authorization", "cookie",
                                                   "proxy-authorization"};
// A server that stops sending for this long ends the transfer.
constexpr long kStallSeconds = 60;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    if (sodium_init() < 0) std::abort();  // no safe Base64 or signature checks without it
  });
}

bool is_token(std::string_view text) {
  static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::ranges::all_of(text, [](unsigned char c) {
    return std::isalnum(c) || extra.find(static_cast<char>(c)) != std::string_view::npos;
  });
}

bool is_header_value(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool same_origin(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

void drop_headers(Headers& headers, std::span<const std::string_view> names) {
  std::erase_if(headers, [&](const auto& header) {
    return std::ranges::find(names, ascii_lower(header.first)) != names.end();
  });
}

bool has_header(const Headers& headers, std::string_view name) {
  return std::ranges::any_of(headers, [&](const auto& h) { return ascii_lower(h.first) == name; });
}

std::optional<std::string> header_value(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (ascii_lower(key) == name) return value;
  return std::nullopt;
}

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

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct CurlDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What the callbacks of one hop collect.
struct Hop {
  const Transfer* transfer = nullptr;
  bool may_follow = false;
  long status = 0;
  std::string reason;
  Headers headers;
  bool follow = false;  // this answer is a redirect that will be followed
  bool started = false;
  bool aborted_by_receiver = false;
  std::optional<std::uint64_t> body_limit;  // a collected body's bound
  bool body_too_large = false;
  Bytes body;
};

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

void status_line(Hop& hop, std::string_view line) {
  // "HTTP/1.1 200 OK": a new answer begins (after a 100 Continue, say).
  hop.headers.clear();
  hop.reason.clear();
  auto space = line.find(' ');
  if (space == std::string_view::npos) return;
  std::string_view rest = line.substr(space + 1);
  long code = 0;
  std::from_chars(rest.data(), rest.data() + rest.size(), code);
  hop.status = code;
  if (auto reason = rest.find(' '); reason != std::string_view::npos)
    hop.reason = std::string(trim(rest.substr(reason + 1)));
}

std::optional<std::uint64_t> content_length(const Headers& headers) {
  auto value = header_value(headers, "content-length");
  if (!value) return std::nullopt;
  std::uint64_t n = 0;
  auto text = trim(*value);
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    status_line(hop, line);
  } else if (trim(line).empty()) {
    // End of one answer's headers; informational answers are skipped.
    if (hop.status >= 200) {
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
    hop.headers.back().second += " " + std::string(trim(line));  // obsolete line folding
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    hop.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                             std::string(trim(line.substr(colon + 1))));
  }
  return size * count;
}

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
    if (hop.body_limit && n > *hop.body_limit - hop.body.size()) {
      hop.body_too_large = true;
      return CURL_WRITEFUNC_ERROR;
    }
    hop.body.insert(hop.body.end(), piece.begin(), piece.end());
  }
  return n;
}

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

std::string deadline_error(const Url& url, std::chrono::milliseconds deadline) {
  const auto ms = deadline.count();
  const std::string span =
      ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  return "the request for url (" + url.href + ") did not finish within " + span;
}

Result<HopResult> perform_hop(const Url& url, const std::string& method, const Headers& headers,
                              const std::optional<Bytes>& data, const Transfer& transfer,
                              bool may_follow, std::optional<std::chrono::milliseconds> remaining) {
  std::unique_ptr<CURL, CurlDeleter> easy(curl_easy_init());
  if (!easy) return fail("failed to create an HTTP request");
  HopResult result;
  Hop& hop = result.hop;
  hop.transfer = &transfer;
  hop.may_follow = may_follow;
  if (!transfer.on_data && method != "HEAD") hop.body_limit = transfer.max_body_bytes;
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* e = easy.get();

  curl_easy_setopt(e, CURLOPT_URL, url.href.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  if (remaining)
    curl_easy_setopt(
        e, CURLOPT_TIMEOUT_MS,
        static_cast<long>(std::clamp<std::int64_t>(remaining->count(), 1, 0x7fffffff)));
  if (transfer.connect_timeout_ms)
    curl_easy_setopt(
        e, CURLOPT_CONNECTTIMEOUT_MS,
        static_cast<long>(std::min<std::uint64_t>(*transfer.connect_timeout_ms, 0x7fffffff)));

  std::unique_ptr<curl_slist, CurlDeleter> list;
  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next) {
      (void)list.release();
      list.reset(next);
    }
  };
  for (const auto& [name, value] : headers)
    add_header(value.empty() ? name + ";" : name + ": " + value);

  const bool has_body = data.has_value() || (method != "GET" && method != "HEAD");
  if (method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (has_body) {
    static const std::uint8_t empty = 0;
    const std::uint8_t* bytes = data && !data->empty() ? data->data() : &empty;
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(data ? data->size() : 0));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, bytes);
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
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &hop);

  CURLcode code = curl_easy_perform(e);
  if (transfer.cancelled && transfer.cancelled->load()) return fail(std::string(kCancelledError));
  if (code != CURLE_OK) {
    if (hop.body_too_large) return fail(body_too_large_error(url, transfer.max_body_bytes));
    // The hop's time-out is what is left of the deadline; only a shorter
    // connect time-out that struck first is a time-out of its own.
    if (code == CURLE_OPERATION_TIMEDOUT && remaining) {
      curl_off_t connected = 0;
      curl_easy_getinfo(e, CURLINFO_CONNECT_TIME_T, &connected);
      const bool connect_first =
          connected == 0 && transfer.connect_timeout_ms &&
          *transfer.connect_timeout_ms < static_cast<std::uint64_t>(remaining->count());
      if (!connect_first) return fail(deadline_error(url, *transfer.deadline));
    }
    if (hop.aborted_by_receiver) return fail("the transfer from " + url.href + " was aborted");
    std::string detail = error_text[0] ? std::string(trim(error_text)) : curl_easy_strerror(code);
    return fail("error sending request for url (" + url.href + "): " + detail);
  }
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &hop.status);
  if (hop.follow) {
    char* target = nullptr;
    if (curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target)
      result.redirect_url = target;
    else
      result.redirect_url = header_value(hop.headers, "location").value_or("");
  }
  return result;
}

// A path that a server may read as a different one than the scope saw: a
// segment that decodes to a separator ("..%2f", "..%5c") or to a dot
// segment before a parameter ("..;", which some servers cut at the ";").
bool ambiguous_path(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string segment = percent_decode(path.substr(start, end - start));
    if (segment.find_first_of("/\\") != std::string::npos) return true;
    const std::string_view name = std::string_view(segment).substr(0, segment.find(';'));
    if (name == "." || name == "..") return true;
    start = end + 1;
  }
  return false;
}

// The scope check of every URL the client fetches, redirections included.
bool admitted(const CommandScope& scope, const Url& url) {
  return !ambiguous_path(url.path) && scope_admits(scope, url);
}

}  // namespace

std::string scope_error(std::string_view url) {
  return "url not allowed by the scope: " + std::string(url);
}

Result<RequestConfig> parse_client_config(const Json& config) {
  if (!config.is_object()) return fail("the request configuration must be an object");
  RequestConfig out;
  auto text = [&](const char* key) -> const Json* {
    auto it = config.find(key);
    return it == config.end() || it->is_null() ? nullptr : &*it;
  };
  if (const Json* method = text("method")) {
    if (!method->is_string()) return fail("the request method must be a text");
    out.method = method->get<std::string>();
    // The standard methods in any case, as fetch normalises them.
    static constexpr std::string_view normal[] = {"DELETE", "GET", "HEAD", "OPTIONS",
                                                  "POST",   "PUT", "PATCH"};
    std::string upper = out.method;
    std::ranges::transform(upper, upper.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (std::ranges::find(normal, upper) != std::end(normal)) out.method = upper;
    if (!is_token(out.method)) return fail("invalid request method: " + out.method);
    if (std::ranges::find(kForbiddenMethods, upper) != std::end(kForbiddenMethods))
      return fail("request method not allowed: " + out.method);
  }
  const Json* url = text("url");
  if (!url || !url->is_string()) return fail("the request needs a url");
  out.url = url->get<std::string>();
  if (const Json* headers = text("headers")) {
    if (!headers->is_array()) return fail("the request headers must be a list of pairs");
    for (const Json& pair : *headers) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
        return fail("the request headers must be a list of pairs");
      std::string name = pair[0].get<std::string>();
      std::string value = pair[1].get<std::string>();
      if (!is_token(name)) return fail("invalid header name: " + name);
      if (!is_header_value(value)) return fail("invalid header value for " + name);
      out.headers.emplace_back(std::move(name), std::string(trim(value)));
    }
  }
  if (const Json* data = text("data")) {
    if (!data->is_string()) return fail("the request data must be Base64 text");
    auto bytes = decode_base64(data->get_ref<const std::string&>());
    if (!bytes) return fail("the request data is not valid Base64");
    out.data = std::move(*bytes);
  }
  if (const Json* timeout = text("connectTimeout")) {
    if (!timeout->is_number_unsigned() && !(timeout->is_number_integer() && *timeout >= 0))
      return fail("the connect timeout must be a non-negative number of milliseconds");
    out.connect_timeout_ms = timeout->get<std::uint64_t>();
  }
  if (const Json* redirections = text("maxRedirections")) {
    if (!redirections->is_number_integer() || *redirections < 0 ||
        *redirections > std::numeric_limits<std::uint32_t>::max())
      return fail("the redirection limit must be a non-negative integer");
    out.max_redirections = redirections->get<std::uint32_t>();
  }
  return out;
}

Result<Response> perform(const Url& first, const Transfer& transfer) {
  global_init();
  Url url = first;
  std::string method = transfer.method;
  Headers headers = transfer.headers;
  std::optional<Bytes> data = transfer.data;
  std::optional<SteadyClock::time_point> ends;
  if (transfer.deadline) ends = SteadyClock::now() + *transfer.deadline;
  for (std::uint32_t hops = 0;; ++hops) {
    if (transfer.admit)
      if (auto admitted = transfer.admit(url); !admitted) return fail(admitted.error());
    std::optional<std::chrono::milliseconds> remaining;
    if (ends) {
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
      response.status_text =
          hop.reason.empty() ? std::string(canonical_reason(hop.status)) : std::move(hop.reason);
      response.url = url.href;
      response.headers = std::move(hop.headers);
      response.body = std::move(hop.body);
      return response;
    }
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
    if (!same_origin(url, *next)) drop_headers(headers, kCredentialHeaders);
    url = std::move(*next);
  }
}

// ---- Client ----

Result<std::uint64_t> Client::fetch(const Json& client_config, const CommandScope* scope,
                                    const Owner& owner) {
  auto config = parse_client_config(client_config);
  if (!config) return fail(config.error());
  auto url = parse_url(config->url);
  if (!url || !scope || !admitted(*scope, *url)) return fail(scope_error(config->url));
  auto request = std::make_shared<Request>();
  request->config = std::move(*config);
  request->config.url = url->href;  // what was checked is what is sent
  request->scope = *scope;
  return requests_.add(owner, std::move(request));
}

Result<Json> Client::send(std::uint64_t rid, const Owner& owner) {
  auto found = requests_.get(owner, rid);
  if (!found) return fail("invalid request id " + std::to_string(rid));
  std::shared_ptr<Request> request = std::move(*found);
  if (request->sent.exchange(true)) return fail("the request " + std::to_string(rid) + " was sent");

  Transfer transfer;
  transfer.method = request->config.method;
  transfer.headers = request->config.headers;
  transfer.data = request->config.data;
  transfer.connect_timeout_ms = request->config.connect_timeout_ms;
  transfer.max_redirections = request->config.max_redirections.value_or(kDefaultMaxRedirections);
  transfer.max_body_bytes = limits_.max_body_bytes;
  transfer.deadline = limits_.deadline;
  transfer.cancelled = request->cancelled;
  transfer.admit = [request](const Url& url) -> Status {
    if (!admitted(request->scope, url)) return fail(scope_error(url.href));
    return {};
  };
  auto url = parse_url(request->config.url);
  auto response = url ? perform(*url, transfer) : fail(scope_error(request->config.url));
  (void)requests_.take(owner, rid);
  if (!response) return fail(response.error());

  Json headers = Json::array();
  for (auto& [name, value] : response->headers) headers.push_back({name, value});
  Json out = {{"status", response->status},
              {"statusText", response->status_text},
              {"url", response->url},
              {"headers", std::move(headers)}};
  out["rid"] = bodies_.add(owner, std::make_shared<Bytes>(std::move(response->body)));
  return out;
}

Result<std::string> Client::read_body(std::uint64_t rid, const Owner& owner) {
  auto body = bodies_.take(owner, rid);
  if (!body) return fail("invalid response id " + std::to_string(rid));
  return encode_base64(**body);
}

void Client::cancel(std::uint64_t rid, const Owner& owner) {
  if (auto request = requests_.take(owner, rid)) (*request)->cancelled->store(true);
}

void Client::cancel_body(std::uint64_t rid, const Owner& owner) {
  (void)bodies_.take(owner, rid);
}

bool Client::close(std::uint64_t rid, const Owner& owner) {
  if (auto request = requests_.take(owner, rid)) {
    (*request)->cancelled->store(true);
    return true;
  }
  return bodies_.take(owner, rid).has_value();
}

// ---- plugin ----

Plugin plugin() {
  auto client = std::make_shared<Client>();
  Plugin out;
  out.name = std::string(kPluginName);
  out.close_resource = [client](const Owner& owner, std::uint64_t rid) {
    return client->close(rid, owner);
  };
  out.invoke = [client](Invoke& call) -> bool {
    const std::string& name = call.command();
    Owner owner = call.page();
    auto rid = [](Invoke& c) { return c.arg<std::uint64_t>("rid"); };
    if (name == "plugin:http|fetch") {
      return run_sync(call, [&](Invoke& c) -> Result<std::uint64_t> {
        auto config = c.arg<Json>("clientConfig");
        if (!config) return fail(config.error());
        return client->fetch(*config, c.scope(), owner);
      });
    }
    if (name == "plugin:http|fetch_send") {
      return run_blocking(call, [client, owner, rid](Invoke& c) -> Result<Json> {
        auto id = rid(c);
        if (!id) return fail(id.error());
        return client->send(*id, owner);
      });
    }
    if (name == "plugin:http|fetch_read_body") {
      return run_sync(call, [&](Invoke& c) -> Result<std::string> {
        auto id = rid(c);
        if (!id) return fail(id.error());
        return client->read_body(*id, owner);
      });
    }
    if (name == "plugin:http|fetch_cancel" || name == "plugin:http|fetch_cancel_body") {
      const bool body = name.ends_with("_body");
      return run_sync(call, [&](Invoke& c) -> Status {
        auto id = rid(c);
        if (!id) return fail(id.error());
        body ? client->cancel_body(*id, owner) : client->cancel(*id, owner);
        return {};
      });
    }
    return false;
  };
  return out;
}

}  // namespace shell::http
