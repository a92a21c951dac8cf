/*
 * Tests the shell's access layer: check_access decides whether a command may run from a window
 * label and page origin and hands back the grant's scope; parse_url normalises URL text;
 * url_pattern_matches and scope_admits judge parsed URLs against scope patterns. The helpers build
 * fixtures: url_scope wraps each pattern as {"url": pattern}, grant fills a GrantedCommand, and
 * sample_capability combines grants, a denial, a command scope and a global scope. Each parse case
 * is checked against its expected fields, then parsed again from its written href. Its host is
 * also compared with what libcurl's URL API reads from the same text, so a scope check and the
 * later request agree on where it goes.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/access.hpp"

namespace {

using namespace std::string_view_literals;
using shell::CallOrigin;
using shell::CommandScope;
using shell::GrantedCommand;
using shell::ResolvedCapability;

// Each pattern becomes a JSON object {"url": pattern}, the only entry shape scope_admits reads;
// AllowUnlessDenied shows that other allow shapes admit nothing and other deny shapes deny
// everything.
CommandScope url_scope(std::vector<std::string> allow, std::vector<std::string> deny = {}) {
  CommandScope scope;
  for (auto& pattern : allow) scope.allow.push_back({{"url", pattern}});
  for (auto& pattern : deny) scope.deny.push_back({{"url", pattern}});
  return scope;
}

// Aggregate initialisation follows GrantedCommand's declaration order: window globs, webview
// globs, execution context, optional scope id. The defaults give a local grant with no scope.
GrantedCommand grant(std::vector<std::string> windows, std::vector<std::string> webviews = {},
                     shell::ExecutionContext context = shell::ExecutionContext::local,
                     std::optional<std::uint64_t> scope_id = std::nullopt) {
  return GrantedCommand{std::move(windows), std::move(webviews), context, scope_id};
}

// window|show takes the globs "main" and "child-*"; http|fetch is scoped to id 7, which
// command_scopes holds; view|reload names only a webview glob, where "?" takes one character
// ("pane1" passes, "pane12" fails); only_remote carries a remote grant; window|close is allowed on
// "*" but denied on "main"; "opener" is a global scope.
ResolvedCapability sample_capability() {
  ResolvedCapability cap;
  cap.allowed_commands["plugin:window|show"] = {grant({"main", "child-*"})};
  cap.allowed_commands["plugin:http|fetch"] = {
      grant({"main"}, {}, shell::ExecutionContext::local, 7)};
  cap.allowed_commands["plugin:view|reload"] = {grant({}, {"pane?"})};
  cap.allowed_commands["plugin:web|only_remote"] = {
      grant({"main"}, {}, shell::ExecutionContext::remote)};
  cap.allowed_commands["plugin:window|close"] = {grant({"*"})};
  cap.denied_commands["plugin:window|close"] = {grant({"main"})};
  cap.command_scopes[7] = url_scope({"https://dl.example/vyr/*"});
  cap.global_scopes["opener"] = url_scope({"https://*"});
  return cap;
}

// own_content marks a page that is the program's own content, not remote; allowed is the expected
// outcome.
struct AccessCase {
  const char* command;
  const char* label;
  bool own_content;
  bool allowed;
};

class CheckAccess : public testing::TestWithParam<AccessCase> {};

// A refusal must also name the command in its error text, whatever the reason.
TEST_P(CheckAccess, DecidesByLabelContentAndGrant) {
  const auto& c = GetParam();
  auto cap = sample_capability();
  auto result = shell::check_access(cap, c.command, CallOrigin{c.label, c.own_content});
  EXPECT_EQ(result.has_value(), c.allowed) << c.command << " from " << c.label;
  if (!result) {
    EXPECT_NE(result.error().find(c.command), std::string::npos) << result.error();
  }
}

// Names without the exact lowercase "plugin:" prefix count as the program's own commands and need
// no grant, even from an empty label: "Plugin:x|y" passes from "x" because the prefix check is
// case-sensitive. Own commands still fail when own_content is false. A grant matched only by a
// denied label fails, while "other" still matches the "*" grant.
INSTANTIATE_TEST_SUITE_P(Cases, CheckAccess,
                         testing::Values(
                             // own commands pass from any window, but never for remote content
                             AccessCase{"watch_devices", "main", true, true},
                             AccessCase{"watch_devices", "anything", true, true},
                             AccessCase{"watch_devices", "", true, true},
                             AccessCase{"Plugin:x|y", "x", true, true},
                             AccessCase{"watch_devices", "main", false, false},
                             // window patterns are globs
                             AccessCase{"plugin:window|show", "main", true, true},
                             AccessCase{"plugin:window|show", "child-about", true, true},
                             AccessCase{"plugin:window|show", "child", true, false},
                             AccessCase{"plugin:window|show", "Main", true, false},
                             AccessCase{"plugin:window|show", "main2", true, false},
                             AccessCase{"plugin:window|show", "main", false, false},
                             // webview patterns also admit a window of that label
                             AccessCase{"plugin:view|reload", "pane1", true, true},
                             AccessCase{"plugin:view|reload", "pane12", true, false},
                             // a remote grant is never honoured
                             AccessCase{"plugin:web|only_remote", "main", true, false},
                             AccessCase{"plugin:web|only_remote", "main", false, false},
                             // the command name is compared whole and exactly
                             AccessCase{"plugin:window|Show", "main", true, false},
                             AccessCase{"plugin:window|show ", "main", true, false},
                             AccessCase{"plugin:window|", "main", true, false},
                             // a denial wins over a grant for the labels it names
                             AccessCase{"plugin:window|close", "main", true, false},
                             AccessCase{"plugin:window|close", "other", true, true}));

// Each refusal reason has fixed wording: no grant at all, no grant for this label, an explicit
// denial, and a page that is not own content, which also stops own commands such as close_window.
TEST(CheckAccessText, RefusalsSayWhy) {
  auto cap = sample_capability();
  EXPECT_EQ(shell::check_access(cap, "plugin:os|arch", {"main", true}).error(),
            "command plugin:os|arch not allowed: no capability grants it");
  EXPECT_EQ(shell::check_access(cap, "plugin:window|show", {"x", true}).error(),
            "command plugin:window|show not allowed on window \"x\"");
  EXPECT_EQ(shell::check_access(cap, "plugin:window|close", {"main", true}).error(),
            "command plugin:window|close denied on window \"main\"");
  EXPECT_EQ(shell::check_access(cap, "close_window", {"main", false}).error(),
            "command close_window not allowed: the page is not the program's own content");
}

// The returned scope points into cap's command_scopes map, so it stays valid only while cap lives
// and its map is untouched. A grant with no scope_id gets nullptr.
TEST(CheckAccessScope, HandsOverTheGrantsScope) {
  auto cap = sample_capability();
  auto fetch = shell::check_access(cap, "plugin:http|fetch", {"main", true});
  ASSERT_TRUE(fetch);
  EXPECT_EQ(fetch->scope, &cap.command_scopes.at(7));
  auto show = shell::check_access(cap, "plugin:window|show", {"main", true});
  ASSERT_TRUE(show);
  EXPECT_EQ(show->scope, nullptr);
  // a grant that names a missing scope gets none, so a scoped plugin admits nothing
  cap.allowed_commands["plugin:http|fetch"][0].scope_id = 99;
  auto dangling = shell::check_access(cap, "plugin:http|fetch", {"main", true});
  ASSERT_TRUE(dangling);
  EXPECT_EQ(dangling->scope, nullptr);

  // global_scope looks a scope up by plugin name and gives nullptr when the capability has none.
  EXPECT_EQ(shell::global_scope(cap, "opener"), &cap.global_scopes.at("opener"));
  EXPECT_EQ(shell::global_scope(cap, "http"), nullptr);
}

// The host as libcurl's transfer reads it from a URL text: CURLOPT_URL
// goes through the same URL API.
std::optional<std::string> request_host(const std::string& href) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  // CURLU_NON_SUPPORT_SCHEME lets libcurl parse schemes it cannot fetch; CURLU_PATH_AS_IS stops
  // libcurl from resolving dot segments on its own, so the text is read as written.
  if (curl_url_set(handle.get(), CURLUPART_URL, href.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) != CURLUE_OK)
    return std::nullopt;
  // A parse error or a URL with no host gives nullopt, which can never equal the parsed host.
  char* host = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return std::nullopt;
  std::string out = host;
  // Strings handed out by curl_url_get must be released with curl_free after copying.
  curl_free(host);
  return out;
}

// href nullptr means parse_url must refuse the input; an empty port means no port is kept, as when
// a default port is dropped.
struct ParseCase {
  std::string_view input;
  const char* href;  // nullptr: not a URL
  const char* host;
  const char* port = nullptr;  // nullptr: not looked at
  const char* path = nullptr;
};

// Only the input is printed, so a failing case is named by its text.
void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << testing::PrintToString(c.input);
}

class ParseUrl : public testing::TestWithParam<ParseCase> {};

// Opaque URLs such as mailto: and tel: have no authority, so libcurl's host reading is skipped for
// them.
TEST_P(ParseUrl, NormalisesAsABrowserWould) {
  const auto& c = GetParam();
  auto url = shell::parse_url(c.input);
  if (c.href == nullptr) {
    EXPECT_FALSE(url) << c.input << " -> " << url->href;
    return;
  }
  ASSERT_TRUE(url) << c.input;
  EXPECT_EQ(url->href, c.href);
  EXPECT_EQ(url->host, c.host);
  if (c.port) {
    EXPECT_EQ(url->port, c.port);
  }
  if (c.path) {
    EXPECT_EQ(url->path, c.path);
  }
  // The written form reads back as the same URL, and libcurl, reading it
  // for a request, finds the host the check saw.
  auto again = shell::parse_url(url->href);
  ASSERT_TRUE(again) << url->href;
  EXPECT_EQ(again->href, url->href);
  EXPECT_EQ(again->host, url->host);
  EXPECT_EQ(again->path, url->path);
  if (!url->opaque) {
    EXPECT_EQ(request_host(url->href), url->host) << url->href;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseUrl,
    testing::Values(
        ParseCase{"https://dl.example/vyr/a.json", "https://dl.example/vyr/a.json", "dl.example",
                  "", "/vyr/a.json"},
        ParseCase{"HTTPS://DL.Example:443/vyr/x", "https://dl.example/vyr/x", "dl.example", "",
                  "/vyr/x"},
        ParseCase{"https://dl.example:8443/vyr/x", "https://dl.example:8443/vyr/x", "dl.example",
                  "8443", "/vyr/x"},
        ParseCase{"https://dl.example/vyr/../apps/latest.json",
                  "https://dl.example/apps/latest.json", "dl.example", "", "/apps/latest.json"},
        ParseCase{"https://dl.example/vyr/%2e%2E/apps", "https://dl.example/apps", "dl.example", "",
                  "/apps"},
        ParseCase{"https://dl.example/vyr/.%2e/x/./y/%2e", "https://dl.example/x/y/", "dl.example",
                  "", "/x/y/"},
        ParseCase{"https://dl.example/vyr\\..\\apps", "https://dl.example/apps", "dl.example", "",
                  "/apps"},
        ParseCase{"https://dl.example\\@other.example/vyr/",
                  "https://dl.example/@other.example/vyr/", "dl.example", "",
                  "/@other.example/vyr/"},
        ParseCase{"http://192.168.1.20:49502", "http://192.168.1.20:49502/", "192.168.1.20",
                  "49502", "/"},
        ParseCase{"  https://dl.example/v\tyr/\n ", "https://dl.example/vyr/", "dl.example", "",
                  "/vyr/"},
        ParseCase{"mailto:info@zelto.example", "mailto:info@zelto.example", "", "",
                  "info@zelto.example"},
        ParseCase{"TEL:+49 30 1234", "tel:+49 30 1234", "", "", "+49 30 1234"},
        ParseCase{"mailto:ab@x.example?subject=gr\xc3\xbc\xc3\x9f",
                  "mailto:ab@x.example?subject=gr%C3%BC%C3%9F", "", "", "ab@x.example"},
        ParseCase{"https:dl.example/vyr/x", nullptr, "", "", ""},
        ParseCase{"https://", nullptr, "", "", ""}, ParseCase{"/vyr/x", nullptr, "", "", ""},
        ParseCase{"dl.example/vyr/x", nullptr, "", "", ""},
        ParseCase{"1http://x", nullptr, "", "", ""}, ParseCase{"", nullptr, "", "", ""}));

// What a scope check sees in `host` is where the request goes.
INSTANTIATE_TEST_SUITE_P(
    Hosts, ParseUrl,
    testing::Values(
        // percent-encoded dots and digits are decoded before the address is read
        ParseCase{"http://127%2e1/x", "http://127.0.0.1/x", "127.0.0.1"},
        ParseCase{"http://18%2e0", "http://18.0.0.0/", "18.0.0.0"},
        ParseCase{"http://0x7f%2e1/", "http://127.0.0.1/", "127.0.0.1"},
        ParseCase{"http://%31%32%37.0.0.1/", "http://127.0.0.1/", "127.0.0.1"},
        ParseCase{"https://dl%2eexample/vyr/a", "https://dl.example/vyr/a", "dl.example"},
        ParseCase{"https://DL%2EEXAMPLE/vyr/a", "https://dl.example/vyr/a", "dl.example"},
        ParseCase{"http://127%252e1/", nullptr, ""}, ParseCase{"http://a%25b/", nullptr, ""},
        // short, octal and hex IPv4 forms
        ParseCase{"http://127.1/", "http://127.0.0.1/", "127.0.0.1"},
        ParseCase{"http://0x7f.1:8080/", "http://127.0.0.1:8080/", "127.0.0.1"},
        ParseCase{"http://0x7F000001/", "http://127.0.0.1/", "127.0.0.1"},
        ParseCase{"http://2130706433/", "http://127.0.0.1/", "127.0.0.1"},
        ParseCase{"http://0177.0.0.1/", "http://127.0.0.1/", "127.0.0.1"},
        ParseCase{"http://1.2.3/", "http://1.2.0.3/", "1.2.0.3"},
        ParseCase{"http://192.168.1.20:49502/", "http://192.168.1.20:49502/", "192.168.1.20"},
        // numeric hosts that are no address: a browser reads them otherwise
        ParseCase{"http://1.2.3.256/", nullptr, ""}, ParseCase{"http://4294967296/", nullptr, ""},
        ParseCase{"http://09/", nullptr, ""}, ParseCase{"http://0x/", nullptr, ""},
        ParseCase{"http://1.2.3.4./", nullptr, ""}, ParseCase{"http://1e/", "http://1e/", "1e"},
        // IPv6 literals in one written form; zone ids are refused
        ParseCase{"http://[::1]/", "http://[::1]/", "[::1]"},
        ParseCase{"http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/", "[::1]"},
        ParseCase{"http://[FE80::1]/", "http://[fe80::1]/", "[fe80::1]"},
        ParseCase{"http://[::FFFF:127.0.0.1]/", "http://[::ffff:127.0.0.1]/", "[::ffff:127.0.0.1]"},
        ParseCase{"http://[::ffff:7f00:1]/", "http://[::ffff:127.0.0.1]/", "[::ffff:127.0.0.1]"},
        ParseCase{"http://[fe80::1%25eth0]/", nullptr, ""},
        ParseCase{"http://[::1%2e]/", nullptr, ""}, ParseCase{"http://[1::2::3]/", nullptr, ""},
        // IDN hosts as their A-label, also when they map to an address
        ParseCase{"https://b\xc3\xbc"
                  "cher.example/vyr/",
                  "https://xn--bcher-kva.example/vyr/", "xn--bcher-kva.example"},
        ParseCase{"https://B%C3%9CCHER.example/", "https://xn--bcher-kva.example/",
                  "xn--bcher-kva.example"},
        ParseCase{"https://xn--bcher-kva.example/", "https://xn--bcher-kva.example/",
                  "xn--bcher-kva.example"},
        ParseCase{"http://\xef\xbc\xa5\xef\xbc\xb8.example/", "http://ex.example/", "ex.example"},
        ParseCase{"http://127\xe3\x80\x82"
                  "1/",
                  "http://127.0.0.1/", "127.0.0.1"},
        ParseCase{"http://\xe2\x91\xa0\xe2\x91\xa1\xe2\x91\xa6.0.0.1/", "http://127.0.0.1/",
                  "127.0.0.1"},
        ParseCase{"http://\xff.example/", nullptr, ""},
        // characters a browser refuses in a host
        ParseCase{"http://a|b/", nullptr, ""},
        // a NUL or another control cuts or changes the text for some reader
        ParseCase{"https://allowed.example\0@evil.example/"sv, nullptr, ""},
        ParseCase{"http://18%2e0\0"
                  "7:495/"sv,
                  nullptr, ""},
        ParseCase{"https://dl.example/vyr/\0../apps"sv, nullptr, ""},
        ParseCase{"https://dl.example/a\x01"
                  "b",
                  nullptr, ""},
        ParseCase{"https://dl.example/a\x7f"
                  "b",
                  nullptr, ""},
        ParseCase{"https://dl.example/a#\x1b"
                  "x",
                  nullptr, ""},
        ParseCase{"mailto:a\x01"
                  "b@x.example",
                  nullptr, ""},
        // outer controls are trimmed, tabs and line breaks dropped, as a browser does
        ParseCase{"\0https://dl.example/vyr/\0"sv, "https://dl.example/vyr/", "dl.example"},
        ParseCase{"https://dl.ex\tam\nple/", "https://dl.example/", "dl.example"}));

// The check only ever sees parsed URLs, so text that parse_url refuses, such as a host cut by a
// NUL, is never admitted. A percent-encoded dot in a host decodes before the match, so
// "allowed%2eexample" passes as allowed.example.
TEST(ScopeAdmits, ChecksTheHostTheRequestReads) {
  auto allowed = url_scope({"https://allowed.example/*"});
  auto loopback = url_scope({"http://127.0.0.1/*"});
  auto admits = [](const CommandScope& scope, std::string_view text) {
    auto url = shell::parse_url(text);
    return url && shell::scope_admits(scope, *url);
  };
  EXPECT_FALSE(admits(allowed, "https://allowed.example\0@evil.example/"sv));
  EXPECT_TRUE(admits(allowed, "https://allowed%2eexample/x"));
  // every spelling of the loopback address is that address to the check
  for (auto text : {"http://127%2e1/x", "http://0x7f%2e1/x", "http://2130706433/x",
                    "http://127\xe3\x80\x82"
                    "1/x"})
    EXPECT_TRUE(admits(loopback, text)) << text;
}

// url must parse; matches is the expected result of the pattern against the parsed URL.
struct PatternCase {
  const char* pattern;
  const char* url;
  bool matches;
};

class UrlPatternMatches : public testing::TestWithParam<PatternCase> {};

// The pattern is compared with the parsed components, not the raw text, so normalisation happens
// before any match.
TEST_P(UrlPatternMatches, FollowsTheComponents) {
  const auto& c = GetParam();
  auto url = shell::parse_url(c.url);
  ASSERT_TRUE(url) << c.url;
  EXPECT_EQ(shell::url_pattern_matches(c.pattern, *url), c.matches) << c.pattern << " vs " << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlPatternMatches,
    testing::Values(
        PatternCase{"https://dl.example/vyr/*", "https://dl.example/vyr/", true},
        PatternCase{"https://dl.example/vyr/*", "https://dl.example/vyr/esp/stable.json?x=1#f",
                    true},
        PatternCase{"https://dl.example/vyr/*", "https://user:pw@dl.example/vyr/a", true},
        PatternCase{"https://dl.example/vyr/*", "https://DL.EXAMPLE:443/vyr/a", true},
        PatternCase{"https://dl.example/vyr/*", "https://dl.example/vyr", false},
        PatternCase{"https://dl.example/vyr/*", "https://dl.example/vyrx/a", false},
        PatternCase{"https://dl.example/vyr/*", "https://dl.example/apps/finder/latest.json",
                    false},
        PatternCase{"https://dl.example/vyr/*", "https://dl.example/vyr/../apps/latest.json",
                    false},
        PatternCase{"https://dl.example/vyr/*", "https://dl.example/vyr/%2e%2e/apps", false},
        PatternCase{"https://dl.example/vyr/*", "https://dl.example/vyr\\..\\apps", false},
        PatternCase{"https://dl.example/vyr/*", "http://dl.example/vyr/a", false},
        PatternCase{"https://dl.example/vyr/*", "https://dl.example:8443/vyr/a", false},
        PatternCase{"https://dl.example/vyr/*", "https://dl.example./vyr/a", false},
        PatternCase{"https://dl.example/vyr/*", "https://evil.example/vyr/a", false},
        PatternCase{"https://dl.example/vyr/*", "https://dl.example.evil.example/vyr/a", false},
        PatternCase{"https://dl.example/vyr/*", "https://dl.example@evil.example/vyr/a", false},
        PatternCase{"https://dl.example/vyr/*", "https://evil.example\\@dl.example/vyr/a", false},
        PatternCase{"https://dl.example:8443/vyr/*", "https://dl.example:8443/vyr/a", true},
        PatternCase{"https://dl.example:443/vyr/*", "https://dl.example/vyr/a", true},
        PatternCase{"http://*", "http://192.168.1.20:49502", true},
        PatternCase{"http://*", "http://[fe80::1]/", true},
        PatternCase{"http://*", "https://x.example", false},
        PatternCase{"https://*", "https://x.example/a?b", true},
        PatternCase{"mailto:*", "mailto:info@zelto.example", true},
        PatternCase{"mailto:*", "MAILTO:info@zelto.example", true},
        PatternCase{"mailto:*", "mailto://host/x", false}, PatternCase{"tel:*", "tel:+4930", true},
        PatternCase{"tel:*", "file:///etc/passwd", false},
        // syntax this checker does not implement admits nothing
        PatternCase{"https://dl.example/vyr/:file", "https://dl.example/vyr/:file", false},
        PatternCase{"https://dl.example/(.*)", "https://dl.example/a", false},
        PatternCase{"https://*.example/*?", "https://a.example/a", false},
        PatternCase{"https://*@dl.example/*", "https://dl.example/a", false},
        PatternCase{"nonsense", "https://dl.example/a", false}));

// A URL is admitted only when an allow entry matches and no deny entry does; an empty allow list
// admits nothing.
TEST(ScopeAdmits, AllowUnlessDenied) {
  auto https_only = url_scope({"https://*"}, {"https://blocked.example/*"});
  auto admits = [](const CommandScope& scope, const char* text) {
    auto url = shell::parse_url(text);
    return url && shell::scope_admits(scope, *url);
  };
  EXPECT_TRUE(admits(https_only, "https://ok.example/x"));
  EXPECT_FALSE(admits(https_only, "https://blocked.example/x"));
  EXPECT_FALSE(admits(https_only, "http://ok.example/x"));
  EXPECT_FALSE(admits(CommandScope{}, "https://ok.example/x"));

  // allow entries that are not {"url": text} admit nothing
  CommandScope odd;
  // A bare string, a non-string "url" and an empty object are each skipped as allow entries, so
  // none of them adds a match.
  odd.allow = {nlohmann::json("https://*"), nlohmann::json{{"url", 5}}, nlohmann::json::object()};
  EXPECT_FALSE(admits(odd, "https://ok.example/x"));

  // a deny entry that can't be read denies everything
  for (auto bad_deny : {nlohmann::json("x"), nlohmann::json{{"url", "https://(.*)"}}}) {
    auto scope = url_scope({"https://*"});
    scope.deny.push_back(bad_deny);
    EXPECT_FALSE(admits(scope, "https://ok.example/x")) << bad_deny.dump();
  }
}

}  // namespace
