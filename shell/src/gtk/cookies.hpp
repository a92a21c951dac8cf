#pragma once
// document.cookie stays empty on a custom scheme, so the app origin gets a
// cookie jar of its own: a shim in every page of the origin reads a copy and
// reports each change, and the jar hands the change to the other pages and
// to the pages that load later. Shared by all windows, kept for the run.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "shell/result.hpp"

namespace shell::gtk {

struct Cookie {
  std::string value;
  std::optional<double> expires;  // milliseconds since the epoch; none: for the session
};

class CookieJar {
 public:
  // One change as the shim reports it: {"name", "value", "expires": ms|null};
  // an expiry in the past removes the cookie. False when it is malformed.
  bool apply(const Json& change, double now_ms);
  // The live cookies as [[name, value, expires|null], ...], in the order
  // they were first set.
  Json snapshot(double now_ms) const;

 private:
  std::map<std::uint64_t, std::string> order_;  // first-set sequence → name
  std::map<std::string, std::pair<std::uint64_t, Cookie>> cookies_;
  std::uint64_t next_ = 0;
};

double now_ms();

// The page script: defines document.cookie over `snapshot` for pages of the
// app origin and reports changes to the `zfCookie` message handler.
std::string cookie_shim_script(const Json& snapshot);

// The call that hands one change to a live page's shim.
std::string cookie_sync_script(const Json& change);

inline constexpr const char* kCookieHandler = "zfCookie";

}  // namespace shell::gtk
