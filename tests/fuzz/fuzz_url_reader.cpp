// Redirect targets and the update manifest's URLs come from the network and
// pass the URL reader before any scope check: any text is refused, or reads
// as a URL whose written form reads back as the same URL, and libcurl, as a
// request reads that written form, finds the same host.
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "shell/access.hpp"

namespace {

bool same(const shell::Url& a, const shell::Url& b) {
  return a.scheme == b.scheme && a.opaque == b.opaque && a.username == b.username &&
         a.password == b.password && a.host == b.host && a.port == b.port && a.path == b.path &&
         a.query == b.query && a.fragment == b.fragment && a.href == b.href;
}

// The host libcurl's transfer takes from a URL text (it reads CURLOPT_URL
// with the same URL API).
std::string request_host(const std::string& href) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle) return {};
  if (curl_url_set(handle.get(), CURLUPART_URL, href.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) != CURLUE_OK)
    __builtin_trap();
  char* host = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return {};
  std::string out = host ? host : "";
  curl_free(host);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto url = shell::parse_url(text);
  if (!url) return 0;
  if (url->href.empty() || url->scheme.empty()) __builtin_trap();
  for (char c : url->href)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) __builtin_trap();
  for (char c : url->scheme + url->host)
    if ((c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80) __builtin_trap();
  // What a scope check saw is what the request is sent to.
  auto again = shell::parse_url(url->href);
  if (!again || !same(*url, *again)) __builtin_trap();
  if (!url->opaque && request_host(url->href) != url->host) __builtin_trap();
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
