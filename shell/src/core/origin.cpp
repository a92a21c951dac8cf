/*
 * Turns app-relative paths into URLs under kAppOrigin, tells whether a URL lies under that origin,
 * and checks event names against a fixed set of characters.
 */
#include "shell/origin.hpp"

#include <cctype>

#include "shell/text.hpp"

namespace shell {

std::string resolve_app_url(std::string_view url) {
  // A URL with a scheme is returned unchanged. Otherwise one leading slash is dropped, so
  // "/index.html" and "index.html" both become kAppOrigin + "/index.html".
  if (url_scheme(url)) return std::string(url);
  if (url.starts_with('/')) url.remove_prefix(1);
  return std::string(kAppOrigin) + "/" + std::string(url);
}

bool is_app_url(std::string_view url) {
  if (!ascii_istarts_with(url, kAppOrigin)) return false;
  std::string_view rest = url.substr(kAppOrigin.size());
  // The origin must be followed by nothing, '/', '?' or '#', so a longer host that merely starts
  // with the origin's text does not match.
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

// Allowed are ASCII letters and digits plus '-', '/', ':' and '_'. The empty name is refused, and
// so is "my event" because of its space.
bool is_valid_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '/' && c != ':' &&
        c != '_')
      return false;
  return true;
}

}  // namespace shell
