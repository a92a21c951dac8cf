#pragma once
// Access control for IPC calls: which windows may call which shell and plugin
// commands, and the URL scopes that the HTTP client and the opener obey.
// The capability arrives resolved; nothing is looked up in catalogues here.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// Commands of the shell and its plugins are named "plugin:<plugin>|<command>";
// every other name is one of the application's own commands.
inline constexpr std::string_view kPluginPrefix = "plugin:";

enum class ExecutionContext {
  local,   // the program's own pages, served from the asset table
  remote,  // any other origin; never granted anything
};

// One grant of one command.
struct GrantedCommand {
  std::vector<std::string> windows;   // glob patterns over window labels
  std::vector<std::string> webviews;  // glob patterns over webview labels
  ExecutionContext context = ExecutionContext::local;
  std::optional<std::uint64_t> scope_id;  // key into ResolvedCapability::command_scopes
};

// Allow and deny lists of scope values; URL scopes hold {"url": "<pattern>"}.
struct CommandScope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct ResolvedCapability {
  std::map<std::string, std::vector<GrantedCommand>, std::less<>> allowed_commands;
  std::map<std::string, std::vector<GrantedCommand>, std::less<>> denied_commands;
  std::map<std::uint64_t, CommandScope> command_scopes;
  std::map<std::string, CommandScope, std::less<>> global_scopes;  // keyed by plugin name
};

// Who is calling. Every window holds one web view labelled like the window,
// so webview patterns are matched against the window label too.
struct CallOrigin {
  std::string window_label;
  bool own_content = false;  // the page was served from the program's own origin
};

struct AccessGrant {
  // The command scope of the grant that let the call through; null when the
  // grant has none (and always for the application's own commands).
  const CommandScope* scope = nullptr;
};

// Decides before dispatch. Remote content is refused for every command; the
// application's own commands pass from every window; a plugin command passes
// only when a grant's window or webview patterns match the caller and no
// denial matches. The error is the refusal text the page receives.
std::expected<AccessGrant, std::string> check_access(const ResolvedCapability& capability,
                                                     std::string_view command,
                                                     const CallOrigin& origin);

// The global scope of a plugin ("opener"), or null.
const CommandScope* global_scope(const ResolvedCapability& capability, std::string_view plugin);

// Glob match of a window label (fnmatch rules: *, ?, [...]).
bool label_matches(std::string_view pattern, std::string_view label);

// A parsed, normalised URL. Hierarchical URLs ("scheme://host...") are parsed
// by libcurl with the host as a request reads it (percent-decoded, an IPv4
// address in dotted decimal, an IPv6 literal as inet_ntop writes it, a
// non-ASCII name as its IDNA A-label, lower-cased), a default port dropped
// and dot segments (also percent-encoded ones) removed; `href` is that
// normalised form, and it reads back as the same URL. It is the text a
// plugin must act on after a scope check so that the check and the request
// see the same URL. Other URLs ("mailto:…") keep an opaque path.
struct Url {
  std::string scheme;  // lower-case, without ":"
  bool opaque = false;
  std::string username;
  std::string password;
  std::string host;
  std::string port;  // empty for the scheme's default port
  std::string path;  // the opaque path for an opaque URL
  std::string query;
  std::string fragment;
  std::string href;
};

// None when the text is not an absolute URL (or a special scheme lacks "//"),
// holds a control character once tabs, line breaks and the outer controls
// and spaces are dropped, or has a host that reads differently each time
// (a zone id, a numeric host that is no IPv4 address, a forbidden character).
std::optional<Url> parse_url(std::string_view text);

// URL patterns as the scopes write them: "<scheme>://<host>[:<port>]<path>"
// or "<scheme>:<opaque>", where "*" stands for any run of characters within
// a component. Components the pattern leaves out (user, password, query,
// fragment; port and path after a bare host) match anything; a host given
// with a path fixes the port to the default. A pattern using other URL
// pattern syntax (named groups, regular expressions, modifiers) matches
// nothing.
bool url_pattern_matches(std::string_view pattern, const Url& url);

// True when the URL matches an allow entry's "url" pattern and no deny entry's.
bool scope_admits(const CommandScope& scope, const Url& url);

}  // namespace shell
