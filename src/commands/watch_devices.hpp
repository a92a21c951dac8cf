#pragma once
// The device watch: keeps one page's list in step with the registry.
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/managed_state.hpp"
#include "commands/watch_event.hpp"
#include "commands/watch_schedule.hpp"
#include "util/result.hpp"

namespace zf::commands {

inline constexpr std::string_view kWatchLogTarget = "zelto_finder_lib::commands::watch_devices";
// After a change wakes the watch early, how long it lets the rest of a burst
// arrive before it looks.
inline constexpr auto WATCH_COALESCE = std::chrono::milliseconds(3);

// Hands one message (a compact JSON text) to the page; false once it can't.
using WatchChannel = std::function<bool(const std::string& json_text)>;

bool send_watch_event(const WatchChannel& channel, const WatchEvent& event);

// What one watch has sent and last looked at.
class WatchView {
 public:
  explicit WatchView(std::uint64_t generation);

  // One look: a new generation forgets what was sent; then the registry,
  // the range, the "Watch:" line when the count changed, and the messages to
  // send. Under the range of the last look it works only on the records that
  // changed since (nothing changed: no work at all); otherwise it compares a
  // whole snapshot. Fails with the registry's or the range's text.
  Result<std::vector<WatchEvent>> look(const service::ServiceRegistry& registry, ScanRange& range,
                                       const GenerationCounter& generation);
  std::uint64_t generation() const { return generation_; }

 private:
  SentRecords sent_;
  std::uint64_t generation_;
  std::optional<std::size_t> last_logged_count_;
  std::optional<std::uint64_t> seen_version_;
  std::optional<network::Ipv4Range> seen_range_;
};

// Runs until a send fails (success) or shared state can't be read (its text).
// Looks every WATCH_TICK, and between ticks as soon as the registry, the
// generation or the range changes; heartbeats count whole quiet ticks only.
// Quiet ticks, which would look at nothing new, pass without waking it.
asio::awaitable<Status> watch_devices(WatchChannel on_event, SharedClient client,
                                      service::SharedRegistry registry, Generation generation,
                                      SharedScanRange range);

}  // namespace zf::commands
