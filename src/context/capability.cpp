/*
 * Builds the resolved grants from generated tables. Every granted command gets one grant for the
 * capability windows, and the commands also listed as scoped get a URL scope as well. The opener's
 * global scope is filled from its own pattern list.
 */
#include "context/capability.hpp"

#include <algorithm>
#include <string>

#include "context/app_config.hpp"

namespace zf {

namespace {

// Each pattern becomes its own allow entry keyed "url", so a list of three patterns gives three
// entries.
shell::CommandScope url_scope(std::span<const std::string_view> patterns) {
  shell::CommandScope scope;
  for (auto pattern : patterns) scope.allow.push_back({{"url", std::string(pattern)}});
  return scope;
}

}  // namespace

shell::ResolvedCapability build_capability() {
  using namespace generated;
  shell::ResolvedCapability capability;
  const std::vector<std::string> windows(kCapabilityWindows.begin(), kCapabilityWindows.end());
  for (auto command : kGrantedCommands) {
    shell::GrantedCommand grant{windows, {}, shell::ExecutionContext::local, std::nullopt};
    // Each scoped command has its own entry, numbered from 1 in list order.
    if (auto it = std::ranges::find(kScopedCommands, command); it != kScopedCommands.end()) {
      // The id depends only on the position in the scoped list: the third scoped command gets id
      // 3, wherever it sits among the granted commands.
      auto id = static_cast<std::uint64_t>(it - kScopedCommands.begin()) + 1;
      grant.scope_id = id;
      capability.command_scopes[id] = url_scope(kCommandScopeAllow);
    }
    capability.allowed_commands[std::string(command)].push_back(std::move(grant));
  }
  capability.global_scopes["opener"] = url_scope(kOpenerScopeAllow);
  return capability;
}

}  // namespace zf
