/*
 * Checks the resolved capability: which plugin commands are granted, to which windows and with
 * which URL scopes, and how check_access answers for each label and content origin. capability()
 * builds it once, and every test reads that same object. allowed() asks check_access about one
 * command from one window label, where own_content false marks content not loaded by the program.
 * The two URL tests parse each URL and ask scope_admits whether the scope lets it through.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "context/capability.hpp"
#include "context/update_channels.hpp"
#include "shell/access.hpp"

namespace {

// Kept in this order because each grant's window list is compared to it as a whole, so the granted
// list must be exactly these four labels in this order.
const std::vector<std::string> kLabels = {"about", "main", "scan", "update"};
// The program's own commands carry no plugin: prefix and are absent from allowed_commands, yet the
// tests expect them to pass from any label.
const std::vector<std::string> kOwnCommands = {
    "close_window",    "watch_devices",    "get_scan_range",
    "set_scan_range",  "list_interfaces",  "refresh_devices",
    "reset_discovery", "set_dock_visible", "get_update_channel"};

const shell::ResolvedCapability& capability() {
  static const auto built = zf::build_capability();
  return built;
}

bool allowed(std::string_view command, const std::string& label, bool own_content = true) {
  return shell::check_access(capability(), command, {label, own_content}).has_value();
}

TEST(Capability, GrantsEachCommandOnceToTheFourWindowsLocally) {
  const auto& cap = capability();
  EXPECT_EQ(cap.allowed_commands.size(), 114u);
  EXPECT_TRUE(cap.denied_commands.empty());
  for (const auto& [command, grants] : cap.allowed_commands) {
    ASSERT_EQ(grants.size(), 1u) << command;
    EXPECT_EQ(grants[0].windows, kLabels) << command;
    EXPECT_TRUE(grants[0].webviews.empty()) << command;
    EXPECT_EQ(grants[0].context, shell::ExecutionContext::local) << command;
    EXPECT_TRUE(command.starts_with("plugin:")) << command;
  }
}

TEST(Capability, GrantsPerNamespace) {
  std::map<std::string, int> counts;
  for (const auto& [command, grants] : capability().allowed_commands) {
    // The namespace is the text between the 7-character plugin: prefix and the bar, so
    // plugin:window|set_focus counts toward window.
    counts[command.substr(7, command.find('|') - 7)]++;
  }
  // These counts add up to 114, the size of allowed_commands.
  const std::map<std::string, int> expected = {
      {"app", 9},       {"event", 4}, {"image", 5},   {"menu", 22},   {"path", 8},
      {"resources", 1}, {"tray", 12}, {"webview", 5}, {"window", 33}, {"http", 5},
      {"opener", 2},    {"os", 1},    {"process", 1}, {"store", 3},   {"updater", 3}};
  EXPECT_EQ(counts, expected);
}

TEST(Capability, ScopesTheFiveHttpCommandsInOrder) {
  const auto& cap = capability();
  const std::vector<std::pair<std::string, std::uint64_t>> scoped = {
      {"plugin:http|fetch", 1},
      {"plugin:http|fetch_cancel", 2},
      {"plugin:http|fetch_send", 3},
      {"plugin:http|fetch_read_body", 4},
      {"plugin:http|fetch_cancel_body", 5}};
  for (const auto& [command, id] : scoped) {
    EXPECT_EQ(cap.allowed_commands.at(command)[0].scope_id, id) << command;
  }
  int unscoped = 0;
  // scope_id is optional: the five http commands carry ids 1 to 5, and the other 114 − 5 = 109
  // carry none.
  for (const auto& [command, grants] : cap.allowed_commands) unscoped += !grants[0].scope_id;
  EXPECT_EQ(unscoped, 109);

  ASSERT_EQ(cap.command_scopes.size(), 5u);
  std::vector<nlohmann::json> allow;
  // Each scope allows https with the /vyr/ path prefix on every update host, in the order of
  // UPDATE_CHANNEL_HOSTS, and all five scopes share this same list.
  for (const auto& [channel, host] : zf::UPDATE_CHANNEL_HOSTS) {
    allow.push_back({{"url", "https://" + std::string(host) + "/vyr/*"}});
  }
  for (const auto& [id, scope] : cap.command_scopes) {
    EXPECT_EQ(scope.allow, allow) << id;
    EXPECT_TRUE(scope.deny.empty()) << id;
  }

  // Besides the five command scopes there is exactly one global scope, keyed opener, which allows
  // four URL patterns and denies nothing.
  ASSERT_EQ(cap.global_scopes.size(), 1u);
  const auto& opener = cap.global_scopes.at("opener");
  const std::vector<nlohmann::json> opener_allow = {
      {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
  EXPECT_EQ(opener.allow, opener_allow);
  EXPECT_TRUE(opener.deny.empty());
}

TEST(Capability, EveryWindowOfTheFourHasTheSameRights) {
  for (const auto& [command, grants] : capability().allowed_commands) {
    for (const auto& label : kLabels) EXPECT_TRUE(allowed(command, label)) << command << label;
    // Labels are matched exactly, so a different case, a trailing space, a wildcard, an empty
    // label or a longer name is refused.
    for (const auto& label : {"other", "Main", "main ", "", "*", "about2"}) {
      EXPECT_FALSE(allowed(command, label)) << command << " from " << label;
    }
    // Even a listed window is refused once its content is not the program's own.
    EXPECT_FALSE(allowed(command, "main", false)) << command << " from remote content";
  }
}

TEST(Capability, OwnCommandsPassFromEveryWindowButNotRemoteContent) {
  for (const auto& command : kOwnCommands) {
    for (const auto& label : {"main", "about", "stranger", ""}) {
      EXPECT_TRUE(allowed(command, label)) << command << " from " << label;
    }
    EXPECT_FALSE(allowed(command, "main", false)) << command;
  }
}

TEST(Capability, RefusesWhatIsNotGranted) {
  // Each pair names a plugin and command names under it that have no grant; each name is tried
  // from all four windows.
  const std::vector<std::pair<std::string, std::vector<std::string>>> refused = {
      {"app",
       {"app_hide", "app_show", "exit", "fetch_data_store_identifiers", "remove_data_store",
        "set_app_theme", "set_dock_visibility"}},
      {"webview",
       {"clear_all_browsing_data", "create_webview", "print", "reparent", "set_webview_auto_resize",
        "set_webview_background_color", "set_webview_focus", "set_webview_position",
        "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_show"}},
      {"window",
       {"center",
        "create",
        "destroy",
        "maximize",
        "minimize",
        "request_user_attention",
        "set_always_on_bottom",
        "set_always_on_top",
        "set_background_color",
        "set_badge_count",
        "set_badge_label",
        "set_closable",
        "set_content_protected",
        "set_cursor_grab",
        "set_cursor_icon",
        "set_cursor_position",
        "set_cursor_visible",
        "set_decorations",
        "set_effects",
        "set_enabled",
        "set_focusable",
        "set_fullscreen",
        "set_fullscreen_on_monitor",
        "set_icon",
        "set_ignore_cursor_events",
        "set_max_size",
        "set_maximizable",
        "set_min_size",
        "set_minimizable",
        "set_overlay_icon",
        "set_position",
        "set_progress_bar",
        "set_resizable",
        "set_shadow",
        "set_simple_fullscreen",
        "set_size",
        "set_size_constraints",
        "set_skip_taskbar",
        "set_theme",
        "set_title",
        "set_title_bar_style",
        "set_visible_on_all_workspaces",
        "start_dragging",
        "start_resize_dragging",
        "toggle_maximize",
        "unmaximize"}},
      {"opener", {"open_path"}},
      {"os", {"arch", "exe_extension", "family", "hostname", "locale", "os_type", "version"}},
      {"process", {"exit"}},
      {"store",
       {"clear", "delete", "entries", "get_store", "has", "keys", "length", "reload", "reset",
        "save", "values"}},
      {"updater", {"install"}},
      // the program's own command names have no plugin form
      {"app", {"close_window", "set_dock_visible"}}};
  for (const auto& [plugin, commands] : refused) {
    for (const auto& command : commands) {
      auto name = "plugin:" + plugin + "|" + command;
      for (const auto& label : kLabels) EXPECT_FALSE(allowed(name, label)) << name;
    }
  }
  // the granted neighbours of some refused ones
  for (const auto* name :
       {"plugin:updater|download_and_install", "plugin:os|platform", "plugin:process|restart",
        "plugin:opener|open_url", "plugin:store|set", "plugin:window|set_focus"}) {
    // These share a plugin with refused commands, which shows that grants are given per command
    // and not per plugin.
    EXPECT_TRUE(allowed(name, "scan")) << name;
  }
}

struct UrlCase {
  std::string url;
  bool admitted;
};

TEST(Capability, HttpClientScopeAdmitsOnlyVyrPathsOnTheDownloadHosts) {
  std::vector<UrlCase> cases;
  for (const auto& [channel, host] : zf::UPDATE_CHANNEL_HOSTS) {
    std::string h(host);
    cases.push_back({"https://" + h + "/vyr/esp32/stable.json", true});
    cases.push_back({"https://" + h + "/vyr/", true});
    cases.push_back({"http://" + h + "/vyr/esp32/stable.json", false});
    cases.push_back({"https://" + h + "/apps/finder/latest.json", false});
    // Dot segments, plain or percent-encoded, must not lead out of the /vyr/ prefix, and an
    // explicit port or a longer host with the same start must not match a listed host.
    cases.push_back({"https://" + h + "/vyr/../apps/finder/latest.json", false});
    cases.push_back({"https://" + h + "/vyr/%2e%2e/apps/finder/latest.json", false});
    cases.push_back({"https://" + h + ":8443/vyr/x.json", false});
    cases.push_back({"https://" + h + ".evil.example/vyr/x.json", false});
  }
  cases.push_back({"https://evil.example/vyr/x.json", false});
  cases.push_back({"https://192.168.1.20/vyr/x.json", false});

  for (const auto& command :
       {"plugin:http|fetch", "plugin:http|fetch_cancel", "plugin:http|fetch_send",
        "plugin:http|fetch_read_body", "plugin:http|fetch_cancel_body"}) {
    // Each http command is checked from the main window with its own content, and its grant must
    // carry the scope the URLs are then tested against.
    auto grant = shell::check_access(capability(), command, {"main", true});
    ASSERT_TRUE(grant && grant->scope) << command;
    for (const auto& c : cases) {
      auto url = shell::parse_url(c.url);
      ASSERT_TRUE(url) << c.url;
      EXPECT_EQ(shell::scope_admits(*grant->scope, *url), c.admitted) << command << " " << c.url;
    }
  }
}

TEST(Capability, OpenerScopeAdmitsWebMailAndPhoneLinksOnly) {
  // Any http or https URL passes, including IPv4 and bracketed IPv6 hosts with ports, and so do
  // mailto and tel; file, javascript, ftp, custom and smb schemes are refused.
  const std::vector<UrlCase> cases = {
      {"http://192.168.1.20:49502", true},
      {"http://[fe80::1]:8080/setup", true},
      {"https://www.zelto.example/privacy-policy", true},
      {"mailto:support@zelto.example?subject=Hi", true},
      {"tel:+49301234567", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://files.example/x", false},
      {"zelto://localhost/index.html", false},
      {"smb://share.example/x", false},
  };
  const auto* scope = shell::global_scope(capability(), "opener");
  ASSERT_NE(scope, nullptr);
  for (const auto& c : cases) {
    auto url = shell::parse_url(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(shell::scope_admits(*scope, *url), c.admitted) << c.url;
  }
}

}  // namespace
