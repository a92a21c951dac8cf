#pragma once
// The device watch: keeps one page's list in step with the registry.
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "commands/managed_state.hpp"
#include "commands/watch_event.hpp"
#include "util/result.hpp"

namespace zf::commands {

inline constexpr std::string_view kWatchLogTarget = "zelto_finder_lib::commands::watch_devices";
inline constexpr auto WATCH_TICK = std::chrono::milliseconds(250);
inline constexpr std::uint32_t HEARTBEAT_QUIET_TICKS = 20;

// Hands one message (a compact JSON text) to the page; false once it can't.
using WatchChannel = std::function<bool(const std::string& json_text)>;

bool send_watch_event(const WatchChannel& channel, const WatchEvent& event);

// Runs until a send fails (success) or shared state can't be read (its text).
asio::awaitable<Status> watch_devices(WatchChannel on_event, SharedClient client,
                                      service::SharedRegistry registry, Generation generation,
                                      SharedScanRange range);

}  // namespace zf::commands
