/*
 * Keeps the app origin's cookies in a jar keyed by name and builds the page scripts that mirror
 * it. apply folds one change reported by a page's shim into the jar, snapshot lists the live
 * cookies to seed the shim of a page that loads, and cookie_sync_script carries one change to
 * pages already open. order_ and cookies_ share one sequence number: each name keeps its first-set
 * number, which is its key in order_, so both maps must always change together.
 */
#include "gtk/cookies.hpp"

#include <chrono>

namespace shell::gtk {

// A change with a missing or non-string name or value, or an expires that is neither null nor a
// number, is rejected before the jar is touched, so false leaves it unchanged.
bool CookieJar::apply(const Json& change, double now) {
  if (!change.is_object()) return false;
  auto name = change.find("name");
  auto value = change.find("value");
  if (name == change.end() || !name->is_string() || value == change.end() || !value->is_string())
    return false;
  std::optional<double> expires;
  // Absent and null expires both make a session cookie.
  if (auto e = change.find("expires"); e != change.end() && !e->is_null()) {
    if (!e->is_number()) return false;
    expires = e->get<double>();
  }
  const std::string key = name->get<std::string>();
  auto found = cookies_.find(key);
  // An expiry at or before now deletes: expires 1000 with now 1500 removes the cookie, and is
  // still a success when the name was never set; order_ loses its entry too, else snapshot's at()
  // would find no cookie for it.
  if (expires && *expires <= now) {
    if (found != cookies_.end()) {
      order_.erase(found->second.first);
      cookies_.erase(found);
    }
    return true;
  }
  Cookie cookie{value->get<std::string>(), expires};
  // Overwriting keeps the first-set sequence, so a cookie set again keeps its place; only a new
  // name takes next_ and advances it.
  if (found != cookies_.end()) {
    found->second.second = std::move(cookie);
  } else {
    order_.emplace(next_, key);
    cookies_.emplace(key, std::make_pair(next_, std::move(cookie)));
    ++next_;
  }
  return true;
}

// Walks order_ so the output follows first-set order; cookies that expired after they were applied
// are skipped here but stay in the jar.
Json CookieJar::snapshot(double now) const {
  Json out = Json::array();
  for (const auto& [seq, name] : order_) {
    const Cookie& c = cookies_.at(name).second;
    if (c.expires && *c.expires <= now) continue;
    out.push_back(Json::array({name, c.value, c.expires ? Json(*c.expires) : Json(nullptr)}));
  }
  return out;
}

// Wall-clock milliseconds, the same scale as Date.now() in the page, which the shim compares
// expiries against.
double now_ms() {
  using namespace std::chrono;
  return static_cast<double>(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

namespace {

// Parses what a page assigns to document.cookie the way a browser does for
// one origin: "name=value" (no "=": an empty name), attributes after ";",
// of which only Max-Age and Expires matter here (Max-Age wins).
constexpr const char* kShim = R"js((function () {
  if (location.protocol !== 'zelto:') return;
  var jar = new Map();
  (%SNAPSHOT%).forEach(function (c) { jar.set(c[0], { value: c[1], expires: c[2] }); });
  var live = function () {
    var now = Date.now();
    jar.forEach(function (c, name) { if (c.expires !== null && c.expires <= now) jar.delete(name); });
  };
  var parse = function (text) {
    var parts = String(text).split(';');
    var pair = parts.shift();
    var eq = pair.indexOf('=');
    var name = eq < 0 ? '' : pair.slice(0, eq).trim();
    var value = (eq < 0 ? pair : pair.slice(eq + 1)).trim();
    if (name === '' && value === '') return null;
    var expires = null, maxAge = null;
    parts.forEach(function (attr) {
      var at = attr.indexOf('=');
      var key = (at < 0 ? attr : attr.slice(0, at)).trim().toLowerCase();
      var arg = at < 0 ? '' : attr.slice(at + 1).trim();
      if (key === 'max-age' && /^-?\d+$/.test(arg)) maxAge = Number(arg);
      if (key === 'expires') { var t = Date.parse(arg); if (!isNaN(t)) expires = t; }
    });
    if (maxAge !== null) expires = maxAge <= 0 ? 0 : Date.now() + maxAge * 1000;
    return { name: name, value: value, expires: expires };
  };
  var store = function (c) {
    if (c.expires !== null && c.expires <= Date.now()) jar.delete(c.name);
    else jar.set(c.name, { value: c.value, expires: c.expires });
  };
  Object.defineProperty(Document.prototype, 'cookie', {
    configurable: true,
    enumerable: true,
    get: function () {
      live();
      var out = [];
      jar.forEach(function (c, name) { out.push(name === '' ? c.value : name + '=' + c.value); });
      return out.join('; ');
    },
    set: function (text) {
      var c = parse(text);
      if (!c) return;
      store(c);
      try { window.webkit.messageHandlers.zfCookie.postMessage(JSON.stringify(c)); } catch (e) {}
    },
  });
  Object.defineProperty(window.__zfShell, 'cookieSync', { value: store });
})();
)js";

}  // namespace

// Puts the snapshot as JSON text where the shim's one %SNAPSHOT% marker stands, so the page starts
// with the cookies live when it loads.
std::string cookie_shim_script(const Json& snapshot) {
  std::string script = kShim;
  const std::string marker = "%SNAPSHOT%";
  script.replace(script.find(marker), marker.size(), to_json_text(snapshot, true));
  return script;
}

// The guard makes the call do nothing in a page where the shim defined no cookieSync, such as one
// outside the app origin.
std::string cookie_sync_script(const Json& change) {
  return "window.__zfShell && window.__zfShell.cookieSync && window.__zfShell.cookieSync(" +
         to_json_text(change, true) + ")";
}

}  // namespace shell::gtk
