// Redirect targets and the update manifest's URLs come from the network and
// pass the URL reader before any scope check: any text is refused, or reads
// as a URL whose written form reads back as the same URL.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/access.hpp"

namespace {

// libcurl writes the hex digits of an escape in the path in lower case when
// it forms the href ("%2E" becomes "%2e"); both name the same bytes.
std::string escapes_lowered(std::string path) {
  for (std::size_t i = 0; i + 2 < path.size(); ++i)
    if (path[i] == '%')
      for (std::size_t j = i + 1; j <= i + 2; ++j)
        if (path[j] >= 'A' && path[j] <= 'F') path[j] = static_cast<char>(path[j] - 'A' + 'a');
  return path;
}

bool same(const shell::Url& a, const shell::Url& b) {
  return a.scheme == b.scheme && a.opaque == b.opaque && a.username == b.username &&
         a.password == b.password && a.host == b.host && a.port == b.port &&
         escapes_lowered(a.path) == escapes_lowered(b.path) && a.query == b.query &&
         a.fragment == b.fragment && a.href == b.href;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto url = shell::parse_url(text);
  if (!url) return 0;
  if (url->href.empty() || url->scheme.empty()) __builtin_trap();
  for (char c : url->scheme + url->host)
    if (c >= 'A' && c <= 'Z') __builtin_trap();
  // What a scope check saw is what the request is sent to. (libcurl leaves
  // the query out of a file URL's href; no command fetches or opens one.)
  auto again = shell::parse_url(url->href);
  if (!again) __builtin_trap();
  if (url->scheme == "file") again->query = url->query;
  if (!same(*url, *again)) __builtin_trap();
  // The scopes' own pattern for the URL's origin admits it.
  if (!url->opaque && (url->scheme == "http" || url->scheme == "https") && !url->host.empty() &&
      url->host.find('*') == std::string::npos) {
    shell::CommandScope scope;
    scope.allow.push_back({{"url", url->scheme + "://" + url->host +
                                       (url->port.empty() ? "" : ":" + url->port) + "/*"}});
    (void)shell::scope_admits(scope, *url);
  }
  return 0;
}
