/*
 * Carries out the http plugin's fetch commands: a page's request configuration is checked, stored
 * as a request, sent, and its response body read back. `fetch` parses the configuration, checks
 * the URL against the command scope and stores a Request under a fresh id. `send` runs it once,
 * checking every redirection through the `admit` callback, then drops the request and stores the
 * body under a new id. `read_body` hands that body out once as Base64. Cancel and close clear
 * either table and set the request's shared cancelled flag, which the running transfer also holds.
 */
#include "plugins/http.hpp"

#include "shell/assets.hpp"
#include "shell/base64.hpp"
#include "shell/text.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

namespace shell::http {
namespace {

// Fetch refuses these outright; curl would happily tunnel or echo.
constexpr std::string_view kForbiddenMethods[] = {"CONNECT", "TRACE", "TRACK"};
// Nonempty and made only of letters, digits or the listed symbols; names, and methods that are not
// standard, must pass.
bool is_token(std::string_view text) {
  static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::ranges::all_of(text, [](unsigned char c) {
    return std::isalnum(c) || extra.find(static_cast<char>(c)) != std::string_view::npos;
  });
}

bool is_header_value(std::string_view text) {
  // The explicit length of 3 keeps the NUL in the set; a plain literal would end at it, leaving
  // only CR and LF.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// A path that a server may read as a different one than the scope saw: a
// segment that decodes to a separator ("..%2f", "..%5c") or to a dot
// segment before a parameter ("..;", which some servers cut at the ";").
bool ambiguous_path(std::string_view path) {
  std::size_t start = 0;
  // Using <= also checks the empty segment after a trailing '/'. For "/a/..%2f" the segments are
  // "", "a" and "..%2f", which decodes to "../" and holds a separator, so the path is refused.
  while (start <= path.size()) {
    // When no '/' is left, find gives npos and min clamps it to the end of the path.
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string segment = percent_decode(path.substr(start, end - start));
    if (segment.find_first_of("/\\") != std::string::npos) return true;
    // The part before the first ';', or the whole segment when there is none. For "..;x" the name
    // is "..", so the path is refused.
    const std::string_view name = std::string_view(segment).substr(0, segment.find(';'));
    if (name == "." || name == "..") return true;
    start = end + 1;
  }
  return false;
}

// The scope check of every URL the client fetches, redirections included.
bool admitted(const CommandScope& scope, const Url& url) {
  // The path test runs first, so a URL the scope would admit is still refused when a server could
  // read its path differently.
  return !ambiguous_path(url.path) && scope_admits(scope, url);
}

}  // namespace

std::string scope_error(std::string_view url) {
  return "url not allowed by the scope: " + std::string(url);
}

Result<RequestConfig> parse_client_config(const Json& config) {
  if (!config.is_object()) return fail("the request configuration must be an object");
  RequestConfig out;
  // Absent and null keys both yield null, so every optional field below is skipped for either.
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
    // Only the seven standard methods are replaced by their upper case: "get" becomes "GET", while
    // "Foo" stays as written. The forbidden test uses the upper case, so "connect" and "Trace" are
    // refused too.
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
      // Names and values are checked before trimming, so CR, LF or NUL anywhere in the value is
      // refused.
      out.headers.emplace_back(std::move(name), std::string(trim_field(value)));
    }
  }
  if (const Json* data = text("data")) {
    if (!data->is_string()) return fail("the request data must be Base64 text");
    auto bytes = decode_base64(data->get_ref<const std::string&>());
    if (!bytes) return fail("the request data is not valid Base64");
    out.data = std::move(*bytes);
  }
  if (const Json* timeout = text("connectTimeout")) {
    // Unsigned values and non-negative signed integers pass; floating-point numbers and negative
    // values are refused.
    if (!timeout->is_number_unsigned() && !(timeout->is_number_integer() && *timeout >= 0))
      return fail("the connect timeout must be a non-negative number of milliseconds");
    out.connect_timeout_ms = timeout->get<std::uint64_t>();
  }
  if (const Json* redirections = text("maxRedirections")) {
    // The upper bound keeps get<std::uint32_t> from wrapping a larger integer.
    if (!redirections->is_number_integer() || *redirections < 0 ||
        *redirections > std::numeric_limits<std::uint32_t>::max())
      return fail("the redirection limit must be a non-negative integer");
    out.max_redirections = redirections->get<std::uint32_t>();
  }
  return out;
}

// ---- Client ----

Result<std::uint64_t> Client::fetch(const Json& client_config, const CommandScope* scope,
                                    const Owner& owner) {
  auto config = parse_client_config(client_config);
  if (!config) return fail(config.error());
  auto url = parse_url(config->url);
  // An unparsable URL and a missing scope give the same error as a refusal by the scope.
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
  // exchange returns the old flag, so when two sends race only the first sees false and goes on.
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
  // The callback holds the Request itself, so its scope stays alive for the whole transfer even
  // after cancel removes the id.
  transfer.admit = [request](const Url& url) -> Status {
    if (!admitted(request->scope, url)) return fail(scope_error(url.href));
    return {};
  };
  auto url = parse_url(request->config.url);
  // A stored href that fails to parse again is reported as a scope refusal.
  auto response = url ? perform(*url, transfer) : fail(scope_error(request->config.url));
  (void)requests_.take(owner, rid);
  if (!response) return fail(response.error());

  Json headers = Json::array();
  for (auto& [name, value] : response->headers) headers.push_back({name, value});
  Json out = {{"status", response->status},
              {"statusText", response->status_text},
              {"url", response->url},
              {"headers", std::move(headers)}};
  // The body takes a fresh id from the process-wide counter, distinct from the request id the page
  // sent.
  out["rid"] = bodies_.add(owner, std::make_shared<Bytes>(std::move(response->body)));
  return out;
}

Result<std::string> Client::read_body(std::uint64_t rid, const Owner& owner) {
  // take removes the body, so a second read of the same id fails as an invalid id.
  auto body = bodies_.take(owner, rid);
  if (!body) return fail("invalid response id " + std::to_string(rid));
  return encode_base64(**body);
}

void Client::cancel(std::uint64_t rid, const Owner& owner) {
  // An unknown id, or one held by another owner, is ignored without error.
  if (auto request = requests_.take(owner, rid)) (*request)->cancelled->store(true);
}

void Client::cancel_body(std::uint64_t rid, const Owner& owner) {
  (void)bodies_.take(owner, rid);
}

// Requests are looked up first, then bodies; true when either table held the id for this owner.
bool Client::close(std::uint64_t rid, const Owner& owner) {
  if (auto request = requests_.take(owner, rid)) {
    (*request)->cancelled->store(true);
    return true;
  }
  return bodies_.take(owner, rid).has_value();
}

// ---- plugin ----

Plugin plugin() {
  // One client, shared by every command and by close_resource, holds the requests and bodies of
  // all pages.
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
      // The job captures copies of client, owner and the helper rather than references, so it does
      // not depend on this invoke frame when it runs.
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
      // Both cancel commands share one handler; the suffix chooses which table the id is removed
      // from.
      const bool body = name.ends_with("_body");
      return run_sync(call, [&](Invoke& c) -> Status {
        auto id = rid(c);
        if (!id) return fail(id.error());
        body ? client->cancel_body(*id, owner) : client->cancel(*id, owner);
        return {};
      });
    }
    // Commands not named above are left unhandled.
    return false;
  };
  return out;
}

}  // namespace shell::http
