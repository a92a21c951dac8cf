#pragma once
// Keeps the registry in step with what the local network announces by mDNS:
// browses _vyr._tcp.local., turns resolved services into records, removes
// withdrawn ones.
#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>

#include "mdns/browser.hpp"
#include "service/record.hpp"
#include "service/registry.hpp"
#include "util/result.hpp"

namespace zf::mdns {

inline constexpr auto SHUTDOWN_WAIT = std::chrono::seconds(2);
inline constexpr auto EVENT_POLL_INTERVAL = std::chrono::milliseconds(100);
inline constexpr std::size_t TXT_KEY_LIMIT = 255;

using RunningFlag = std::shared_ptr<std::atomic<bool>>;

class MdnsClient {
 public:
  // An idle client: no browser, a new clear `running` flag. `create_browser`
  // makes the browser on every start.
  MdnsClient(service::SharedRegistry registry, BrowserFactory create_browser);
  // Stops browsing if it runs (up to SHUTDOWN_WAIT), then releases everything.
  ~MdnsClient();
  MdnsClient(MdnsClient&&) noexcept = default;
  MdnsClient& operator=(MdnsClient&&) = delete;
  MdnsClient(const MdnsClient&) = delete;
  MdnsClient& operator=(const MdnsClient&) = delete;

  Status start_discovery();
  // Like start_discovery, but without a daemon the browser waits for one
  // instead of failing: for a reset whose start failed, after which nothing
  // else would start browsing again.
  Status start_discovery_awaiting_daemon();
  // May block the calling thread for up to SHUTDOWN_WAIT.
  Status stop_discovery();

  BrowserHandle daemon;
  service::SharedRegistry registry;
  // Set while browsing runs; shared with every pump this client started.
  RunningFlag running;

 private:
  Status start(NoDaemon no_daemon);

  BrowserFactory create_browser_;
};

// The detached task that feeds browse events to handle_service_event until
// `running` is clear or the stream closes.
asio::awaitable<void> pump_service_events(RunningFlag running, EventStream events,
                                          service::SharedRegistry registry);

void handle_service_event(BrowseEvent event, service::ServiceRegistry& registry);

// A complete record (addresses present, port not 0), or why not.
Result<service::ServiceRecord> record_from_resolved_service(const ResolvedService& resolved);

bool is_valid_txt_key(std::string_view key);

}  // namespace zf::mdns
