#include "shell/access.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fnmatch.h>
#include <idn2.h>

#include <algorithm>
#include <array>
#include <memory>

#include "shell/text.hpp"

namespace shell {

namespace {

bool matches_origin(const GrantedCommand& grant, const CallOrigin& origin) {
  // Only the program's own pages are ever granted anything.
  if (grant.context != ExecutionContext::local) return false;
  auto matches = [&](const std::string& pattern) {
    return label_matches(pattern, origin.window_label);
  };
  return std::ranges::any_of(grant.windows, matches) ||
         std::ranges::any_of(grant.webviews, matches);
}

std::string quoted_label(const CallOrigin& origin) {
  return "\"" + origin.window_label + "\"";
}

// "*" stands for any run of characters, everything else for itself.
bool glob_matches(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool is_special_scheme(std::string_view scheme) {
  static constexpr std::array<std::string_view, 6> special = {"ftp",   "file", "http",
                                                              "https", "ws",   "wss"};
  return std::ranges::find(special, scheme) != special.end();
}

std::string_view default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return {};
}

// As a browser reads a URL: outer C0 controls and spaces trimmed, tabs and
// line breaks dropped wherever they are.
std::string clean_input(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

// libcurl reads a URL only up to a NUL, and what follows other controls
// differs between readers; such text is not taken for a URL at all.
bool has_control(std::string_view text) {
  return std::ranges::any_of(text, [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

bool is_single_dot(std::string_view segment) {
  return segment == "." || ascii_lower(segment) == "%2e";
}

bool is_double_dot(std::string_view segment) {
  auto s = ascii_lower(segment);
  return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

// Removes "." and ".." segments, also percent-encoded ones, so that no server
// that decodes them can walk out of the path a scope admits.
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = path.empty() || path.front() != '/' ? 0 : 1;
  while (true) {
    auto end = path.find('/', start);
    bool last = end == std::string_view::npos;
    auto segment = path.substr(start, last ? std::string_view::npos : end - start);
    if (is_double_dot(segment)) {
      if (!out.empty()) out.pop_back();
      if (last) out.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) out.emplace_back();
    } else {
      out.push_back(segment);
    }
    if (last) break;
    start = end + 1;
  }
  std::string result;
  for (auto segment : out) {
    result.push_back('/');
    result.append(segment);
  }
  return result.empty() ? "/" : result;
}

struct CurlUrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

std::string get_part(CURLU* handle, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(handle, part, &value, 0) != CURLUE_OK || value == nullptr) return {};
  std::string out(value);
  curl_free(value);
  return out;
}

// The host as a request reads it, in one written form: an IPv6 literal as
// inet_ntop writes it, a non-ASCII name as its IDNA A-label (locale-free,
// unlike libcurl's own conversion), ASCII lower-cased. None for a zone id or
// a character a browser refuses in a host.
std::optional<std::string> normal_host(CURLU* handle) {
  char* zone = nullptr;
  if (curl_url_get(handle, CURLUPART_ZONEID, &zone, 0) == CURLUE_OK) {
    curl_free(zone);
    return std::nullopt;
  }
  std::string host = get_part(handle, CURLUPART_HOST);
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return std::nullopt;
    in6_addr address{};
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &address) != 1 ||
        inet_ntop(AF_INET6, &address, text.data(), text.size()) == nullptr)
      return std::nullopt;
    return "[" + std::string(text.data()) + "]";
  }
  if (std::ranges::any_of(host, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    uint8_t* ascii = nullptr;
    int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(host.c_str()), &ascii,
                            IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK || ascii == nullptr) {
      idn2_free(ascii);
      return std::nullopt;
    }
    host = reinterpret_cast<const char*>(ascii);
    idn2_free(ascii);
  }
  host = ascii_lower(host);
  // A browser's forbidden domain code points: each would let another reader
  // split or decode the host differently.
  constexpr std::string_view forbidden = " #%/:<>?@[\\]^|";
  if (std::ranges::any_of(host, [&](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte >= 0x7F || forbidden.find(c) != std::string_view::npos;
      }))
    return std::nullopt;
  return host;
}

// A browser reads a host whose last label is a number as an IPv4 address.
bool ends_in_a_number(std::string_view host) {
  if (host.ends_with('.') && host.size() > 1) host.remove_suffix(1);
  auto dot = host.rfind('.');
  std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  if (std::ranges::all_of(last, [](char c) { return c >= '0' && c <= '9'; })) return true;
  if (!ascii_istarts_with(last, "0x")) return false;
  return std::ranges::all_of(last.substr(2), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// Four decimal parts 0-255 without leading zeros, as libcurl writes an
// address it has read.
bool is_dotted_quad(std::string_view host) {
  in_addr address{};
  std::array<char, INET_ADDRSTRLEN> text{};
  return inet_pton(AF_INET, std::string(host).c_str(), &address) == 1 &&
         inet_ntop(AF_INET, &address, text.data(), text.size()) != nullptr && host == text.data();
}

// One reading of a hierarchical URL by libcurl, normalised and written back.
std::optional<Url> read_hierarchical(std::string text, const std::string& scheme) {
  if (is_special_scheme(scheme)) {
    // A browser reads "\" as "/" before the query; so must the check, or
    // "https://allowed\@other/" would name a different host to each side.
    auto end = text.find_first_of("?#");
    std::replace(text.begin(),
                 end == std::string::npos ? text.end() : text.begin() + static_cast<long>(end),
                 '\\', '/');
  }
  CurlUrl handle(curl_url());
  if (!handle) return std::nullopt;
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) != CURLUE_OK) {
    return std::nullopt;
  }
  auto host = normal_host(handle.get());
  if (!host) return std::nullopt;
  Url url;
  url.scheme = ascii_lower(get_part(handle.get(), CURLUPART_SCHEME));
  url.username = get_part(handle.get(), CURLUPART_USER);
  url.password = get_part(handle.get(), CURLUPART_PASSWORD);
  url.host = std::move(*host);
  url.port = get_part(handle.get(), CURLUPART_PORT);
  url.path = remove_dot_segments(get_part(handle.get(), CURLUPART_PATH));
  url.query = get_part(handle.get(), CURLUPART_QUERY);
  url.fragment = get_part(handle.get(), CURLUPART_FRAGMENT);
  if (is_special_scheme(url.scheme) && url.scheme != "file" && url.host.empty()) {
    return std::nullopt;
  }
  if (url.port == default_port(url.scheme)) url.port.clear();
  // Write the normalised parts back so that href is exactly what was checked.
  if (curl_url_set(handle.get(), CURLUPART_HOST, url.host.empty() ? nullptr : url.host.c_str(),
                   0) != CURLUE_OK ||
      curl_url_set(handle.get(), CURLUPART_PORT, url.port.empty() ? nullptr : url.port.c_str(),
                   0) != CURLUE_OK ||
      curl_url_set(handle.get(), CURLUPART_PATH, url.path.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK) {
    return std::nullopt;
  }
  url.href = get_part(handle.get(), CURLUPART_URL);
  if (url.href.empty()) return std::nullopt;
  return url;
}

// libcurl decodes a host once per reading and reads an address only before
// that: "127%2e1" reads as "127.1", whose written form the request then reads
// as 127.0.0.1. The written form is read again until it stays put, so that
// the URL returned is the one its href names to every later reader.
std::optional<Url> parse_hierarchical(std::string text, const std::string& scheme) {
  constexpr int kMaxReadings = 4;
  auto url = read_hierarchical(std::move(text), scheme);
  for (int reading = 1; url && reading < kMaxReadings; ++reading) {
    auto again = read_hierarchical(url->href, url->scheme);
    if (!again) return std::nullopt;
    if (again->href == url->href) {
      // A numeric host left unread as an address ("1.2.3.256", "0x") goes
      // to the resolver as a name, while a browser reads it as an address
      // or not at all.
      if (ends_in_a_number(again->host) && !is_dotted_quad(again->host)) return std::nullopt;
      return again;
    }
    url = std::move(again);
  }
  return std::nullopt;
}

// As a browser writes an opaque URL: non-ASCII bytes percent-encoded, so
// that what the check saw is what a launcher gets.
std::string encode_non_ascii(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      out += {'%', hex[byte >> 4], hex[byte & 0xF]};
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Url parse_opaque(const std::string& raw, std::string scheme) {
  Url url;
  url.opaque = true;
  std::string text = encode_non_ascii(raw);
  std::string_view rest = std::string_view(text).substr(scheme.size() + 1);
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    url.query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  url.path = rest;
  url.href = scheme + text.substr(scheme.size());
  url.scheme = std::move(scheme);
  return url;
}

// A URL pattern split into the components this checker understands.
struct UrlPattern {
  std::string scheme;
  bool opaque = false;
  std::string host;
  std::optional<std::string> port;  // none: any port
  std::optional<std::string> path;  // none: any path
};

std::optional<UrlPattern> parse_pattern(std::string_view text) {
  // Named groups, regular expressions, modifiers, escapes and explicit
  // user, query or fragment parts are URL pattern syntax this checker does
  // not implement; such a pattern must not admit anything by accident.
  if (text.find_first_of("(){}+?\\#@") != std::string_view::npos) return std::nullopt;
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  UrlPattern pattern;
  pattern.scheme = ascii_lower(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) {
    if (rest.find(':') != std::string_view::npos) return std::nullopt;
    pattern.opaque = true;
    pattern.path = std::string(rest);
    return pattern;
  }
  rest.remove_prefix(2);
  auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) {
    std::string_view path = rest.substr(slash);
    if (path.find(':') != std::string_view::npos) return std::nullopt;
    pattern.path = std::string(path);
  }
  if (auto port_colon = authority.find(':'); port_colon != std::string_view::npos) {
    std::string port(authority.substr(port_colon + 1));
    if (port == default_port(pattern.scheme)) port.clear();
    pattern.port = std::move(port);
    authority = authority.substr(0, port_colon);
  } else if (pattern.path) {
    pattern.port = std::string();  // a host followed by a path names the default port
  }
  if (authority.empty()) return std::nullopt;
  pattern.host = ascii_lower(authority);
  return pattern;
}

bool matches(const UrlPattern& pattern, const Url& url) {
  if (!glob_matches(pattern.scheme, url.scheme) || pattern.opaque != url.opaque) return false;
  if (pattern.path && !glob_matches(*pattern.path, url.path)) return false;
  if (pattern.opaque) return true;
  if (!glob_matches(pattern.host, url.host)) return false;
  return !pattern.port || glob_matches(*pattern.port, url.port);
}

// The pattern of a {"url": "<pattern>"} scope value.
std::optional<std::string_view> url_of(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find("url");
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get_ref<const std::string&>();
}

}  // namespace

bool label_matches(std::string_view pattern, std::string_view label) {
  return fnmatch(std::string(pattern).c_str(), std::string(label).c_str(), 0) == 0;
}

std::expected<AccessGrant, std::string> check_access(const ResolvedCapability& capability,
                                                     std::string_view command,
                                                     const CallOrigin& origin) {
  // Remote pages get nothing, not even the application's own commands.
  if (!origin.own_content) {
    return std::unexpected("command " + std::string(command) +
                           " not allowed: the page is not the program's own content");
  }
  if (!command.starts_with(kPluginPrefix)) return AccessGrant{};

  if (auto denied = capability.denied_commands.find(command);
      denied != capability.denied_commands.end() &&
      std::ranges::any_of(denied->second,
                          [&](const GrantedCommand& g) { return matches_origin(g, origin); })) {
    return std::unexpected("command " + std::string(command) + " denied on window " +
                           quoted_label(origin));
  }
  auto allowed = capability.allowed_commands.find(command);
  if (allowed == capability.allowed_commands.end()) {
    return std::unexpected("command " + std::string(command) +
                           " not allowed: no capability grants it");
  }
  for (const auto& grant : allowed->second) {
    if (!matches_origin(grant, origin)) continue;
    AccessGrant result;
    if (grant.scope_id) {
      if (auto scope = capability.command_scopes.find(*grant.scope_id);
          scope != capability.command_scopes.end()) {
        result.scope = &scope->second;
      }
    }
    return result;
  }
  return std::unexpected("command " + std::string(command) + " not allowed on window " +
                         quoted_label(origin));
}

const CommandScope* global_scope(const ResolvedCapability& capability, std::string_view plugin) {
  auto it = capability.global_scopes.find(plugin);
  return it == capability.global_scopes.end() ? nullptr : &it->second;
}

std::optional<Url> parse_url(std::string_view text) {
  std::string cleaned = clean_input(text);
  if (has_control(cleaned)) return std::nullopt;
  auto written = url_scheme(cleaned);
  if (!written) return std::nullopt;
  std::string scheme = ascii_lower(*written);
  std::string_view rest = std::string_view(cleaned).substr(scheme.size() + 1);
  bool slashes = rest.starts_with("//") || (is_special_scheme(scheme) && rest.starts_with("\\\\"));
  if (slashes) return parse_hierarchical(std::move(cleaned), scheme);
  // "https:host/path" would need the browser's relative-URL rules; refuse it.
  if (is_special_scheme(scheme)) return std::nullopt;
  return parse_opaque(cleaned, std::move(scheme));
}

bool url_pattern_matches(std::string_view pattern, const Url& url) {
  auto parsed = parse_pattern(pattern);
  return parsed && matches(*parsed, url);
}

bool scope_admits(const CommandScope& scope, const Url& url) {
  // A deny entry that can't be read denies everything: failing open there
  // would widen the scope.
  for (const auto& entry : scope.deny) {
    auto pattern = url_of(entry);
    if (!pattern) return false;
    auto parsed = parse_pattern(*pattern);
    if (!parsed || matches(*parsed, url)) return false;
  }
  return std::ranges::any_of(scope.allow, [&](const nlohmann::json& entry) {
    auto pattern = url_of(entry);
    return pattern && url_pattern_matches(*pattern, url);
  });
}

}  // namespace shell
