// The program's command table and its three small commands.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/managed_state.hpp"
#include "commands/refresh_devices.hpp"
#include "commands/reset_discovery.hpp"
#include "commands/scan_range.hpp"
#include "commands/watch_devices.hpp"
#include "context/update_channels.hpp"
#include "lib.hpp"
#include "network/interfaces.hpp"
#include "shell/access.hpp"
#include "shell/ipc.hpp"

namespace zf {
namespace {

using commands::DiscoveryClient;
using commands::GenerationCounter;
using commands::ScanRange;
using service::ServiceRegistry;

// Captures the app handle by value, so the returned Emit stays usable after the command call ends;
// it reports success after handing each event and payload to app.emit.
Emit emitter(const shell::AppHandle& app) {
  return [app](std::string_view event, const nlohmann::json& payload) {
    app.emit(event, payload);
    return ok();
  };
}

// The channel is moved into the callable, so every text the watcher sends goes through that one
// channel, and send_text's result is passed back.
commands::WatchChannel watch_channel(shell::Channel channel) {
  return
      [channel = std::move(channel)](const std::string& text) { return channel.send_text(text); };
}

// Passed to the commands as a function rather than a list, so the host ranges are read only if the
// callee calls it.
std::vector<network::Ipv4Range> local_ranges() {
  return network::local_host_ranges();
}

// Unpacks a Result of a state lookup or argument inside a command body.
#define ZF_TRY(name, expr)                    \
  auto name##_ = (expr);                      \
  if (!name##_) return fail(name##_.error()); \
  auto& name = *name##_

// Written by the network model's own writer, so the keys keep their order;
// the reply escapes whatever bytes a name holds.
Result<shell::JsonText> list_interfaces_json() {
  // A failed interface query ends the command with that error; otherwise the list is serialized
  // straight into the JsonText reply.
  auto list = network::list_interfaces();
  if (!list) return fail(list.error());
  shell::JsonText out;
  network::write_network_interfaces_json(*list, out.text);
  return out;
}

}  // namespace

// An unknown label fails with a message naming it; otherwise the result is whatever the window's
// close returns.
Status close_window(const shell::AppHandle& app, const std::string& label) {
  auto window = app.window(label);
  if (!window) return fail(fmt::format("Window '{}' not found", label));
  return window->close();
}

// A Dock icon has no counterpart on Linux.
void set_dock_visible(bool, const shell::AppHandle&) {}

// Reads the first entry of plugin_config.updater.endpoints; a missing or mistyped piece, an
// unparsable URL or an empty host gives "". A host listed in UPDATE_CHANNEL_HOSTS yields that
// entry's channel name (first match wins), and any other host is returned as it is.
std::string get_update_channel(const shell::AppHandle& app) {
  const auto& config = app.context().plugin_config;
  auto updater = config.find("updater");
  if (updater == config.end() || !updater->second.is_object()) return "";
  auto endpoints = updater->second.find("endpoints");
  if (endpoints == updater->second.end() || !endpoints->is_array() || endpoints->empty() ||
      !(*endpoints)[0].is_string())
    return "";
  auto url = shell::parse_url((*endpoints)[0].get<std::string>());
  if (!url || url->host.empty()) return "";
  for (const auto& channel : UPDATE_CHANNEL_HOSTS)
    if (url->host == channel.host) return std::string(channel.channel);
  return url->host;
}

// Matches the command name exactly and returns what run_sync or run_async returns for it. Each
// body resolves its arguments and states with ZF_TRY, so the first missing one ends the command
// with its error before any work is done.
bool invoke_handler(shell::Invoke& call) {
  const std::string& name = call.command();
  if (name == "close_window") {
    return shell::run_sync(call, [](shell::Invoke& c) -> Status {
      ZF_TRY(label, c.arg<std::string>("label"));
      return close_window(c.app(), label);
    });
  }
  if (name == "set_dock_visible") {
    return shell::run_sync(call, [](shell::Invoke& c) -> Status {
      ZF_TRY(visible, c.arg<bool>("visible"));
      set_dock_visible(visible, c.app());
      return ok();
    });
  }
  if (name == "get_update_channel") {
    return shell::run_sync(
        call, [](shell::Invoke& c) -> Result<std::string> { return get_update_channel(c.app()); });
  }
  if (name == "list_interfaces") {
    return shell::run_sync(call, [](shell::Invoke&) { return list_interfaces_json(); });
  }
  if (name == "get_scan_range") {
    return shell::run_sync(call, [](shell::Invoke& c) -> Result<nlohmann::json> {
      ZF_TRY(range, c.state<ScanRange>("range"));
      return commands::get_scan_range(*range);
    });
  }
  if (name == "set_scan_range") {
    return shell::run_sync(call, [](shell::Invoke& c) -> Status {
      // Both bounds are optional, so a call may send neither; only a mistyped value fails here.
      ZF_TRY(from, c.optional_arg<std::string>("from"));
      ZF_TRY(to, c.optional_arg<std::string>("to"));
      ZF_TRY(range, c.state<ScanRange>("range"));
      return commands::set_scan_range(from, to, emitter(c.app()), *range, local_ranges);
    });
  }
  if (name == "watch_devices") {
    // The body is a coroutine, and a coroutine cannot contain a plain return, so ZF_TRY cannot be
    // used; each lookup is checked and ends with co_return instead.
    return shell::run_async(call, [](shell::Invoke& c) -> asio::awaitable<Status> {
      auto on_event = c.arg<shell::Channel>("onEvent");
      if (!on_event) co_return fail(on_event.error());
      auto client = c.state<DiscoveryClient>("client");
      if (!client) co_return fail(client.error());
      auto registry = c.state<ServiceRegistry>("registry");
      if (!registry) co_return fail(registry.error());
      auto generation = c.state<GenerationCounter>("generation");
      if (!generation) co_return fail(generation.error());
      auto range = c.state<ScanRange>("range");
      if (!range) co_return fail(range.error());
      // The onEvent channel is moved into the adapter, which then owns it for as long as the watch
      // runs.
      co_return co_await commands::watch_devices(watch_channel(std::move(*on_event)), *client,
                                                 *registry, *generation, *range);
    });
  }
  if (name == "refresh_devices") {
    // The body here is an ordinary function, not a coroutine, so ZF_TRY works even under
    // run_async.
    return shell::run_async(call, [](shell::Invoke& c) -> Result<std::uint64_t> {
      ZF_TRY(client, c.state<DiscoveryClient>("client"));
      ZF_TRY(registry, c.state<ServiceRegistry>("registry"));
      ZF_TRY(generation, c.state<GenerationCounter>("generation"));
      ZF_TRY(range, c.state<ScanRange>("range"));
      return commands::refresh_devices(
          *client, *registry, *generation, *range,
          commands::spawn_sweep_on_runtime(emitter(c.app()), registry, generation), local_ranges);
    });
  }
  if (name == "reset_discovery") {
    return shell::run_async(call, [](shell::Invoke& c) -> Result<std::uint64_t> {
      ZF_TRY(client, c.state<DiscoveryClient>("client"));
      ZF_TRY(registry, c.state<ServiceRegistry>("registry"));
      ZF_TRY(generation, c.state<GenerationCounter>("generation"));
      // Reset needs no scan range, so only three states are looked up.
      return commands::reset_discovery(*client, *registry, *generation);
    });
  }
  // Any other name is not handled here; false leaves it to the shell.
  return false;
}

}  // namespace zf
