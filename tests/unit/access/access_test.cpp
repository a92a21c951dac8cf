#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/access.hpp"

namespace {

using shell::CallOrigin;
using shell::CommandScope;
using shell::GrantedCommand;
using shell::ResolvedCapability;

CommandScope url_scope(std::vector<std::string> allow, std::vector<std::string> deny = {}) {
  CommandScope scope;
  for (auto& pattern : allow) scope.allow.push_back({{"url", pattern}});
  for (auto& pattern : deny) scope.deny.push_back({{"url", pattern}});
  return scope;
}

GrantedCommand grant(std::vector<std::string> windows, std::vector<std::string> webviews = {},
                     shell::ExecutionContext context = shell::ExecutionContext::local,
                     std::optional<std::uint64_t> scope_id = std::nullopt) {
  return GrantedCommand{std::move(windows), std::move(webviews), context, scope_id};
}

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

struct AccessCase {
  const char* command;
  const char* label;
  bool own_content;
  bool allowed;
};

class CheckAccess : public testing::TestWithParam<AccessCase> {};

TEST_P(CheckAccess, DecidesByLabelContentAndGrant) {
  const auto& c = GetParam();
  auto cap = sample_capability();
  auto result = shell::check_access(cap, c.command, CallOrigin{c.label, c.own_content});
  EXPECT_EQ(result.has_value(), c.allowed) << c.command << " from " << c.label;
  if (!result) {
    EXPECT_NE(result.error().find(c.command), std::string::npos) << result.error();
  }
}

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

  EXPECT_EQ(shell::global_scope(cap, "opener"), &cap.global_scopes.at("opener"));
  EXPECT_EQ(shell::global_scope(cap, "http"), nullptr);
}

struct ParseCase {
  const char* input;
  const char* href;  // nullptr: not a URL
  const char* host;
  const char* port;
  const char* path;
};

class ParseUrl : public testing::TestWithParam<ParseCase> {};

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
  EXPECT_EQ(url->port, c.port);
  EXPECT_EQ(url->path, c.path);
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
        ParseCase{"mailto:a\x01"
                  "b@x.example?subject=gr\xc3\xbc\xc3\x9f",
                  "mailto:a%01b@x.example?subject=gr%C3%BC%C3%9F", "", "", "a%01b@x.example"},
        ParseCase{"https:dl.example/vyr/x", nullptr, "", "", ""},
        ParseCase{"https://", nullptr, "", "", ""}, ParseCase{"/vyr/x", nullptr, "", "", ""},
        ParseCase{"dl.example/vyr/x", nullptr, "", "", ""},
        ParseCase{"1http://x", nullptr, "", "", ""}, ParseCase{"", nullptr, "", "", ""}));

struct PatternCase {
  const char* pattern;
  const char* url;
  bool matches;
};

class UrlPatternMatches : public testing::TestWithParam<PatternCase> {};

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
