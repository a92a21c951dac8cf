/*
 * Runs discovery for one MdnsClient at a time. start makes a browser through the factory, browses
 * service::kServiceType, sets the shared `running` flag and spawns pump_service_events on the
 * shell runtime. The pump polls the event stream every EVENT_POLL_INTERVAL and hands each event to
 * handle_service_event, which turns resolved services into registry records (via
 * record_from_resolved_service) and removes withdrawn ones by fullname. stop_discovery clears the
 * flag first, so the pump ends within one poll, then asks the browser to shut down and waits for
 * its status.
 */
#include "mdns/client.hpp"

#include <asio/use_awaitable.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "mdns/api_port.hpp"
#include "shell/runtime.hpp"
#include "shell/text.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace zf::mdns {
namespace {

constexpr auto kTarget = kClientLogTarget;

// Rebuilding a v6 address from its bytes drops the scope id, so records hold no interface index;
// v4 addresses pass through as they are.
asio::ip::address without_scope(const asio::ip::address& a) {
  if (a.is_v6()) return asio::ip::address_v6(a.to_v6().to_bytes());
  return a;
}

}  // namespace

MdnsClient::MdnsClient(service::SharedRegistry registry, BrowserFactory create_browser)
    : registry(std::move(registry)),
      running(std::make_shared<std::atomic<bool>>(false)),
      create_browser_(std::move(create_browser)) {}

MdnsClient::~MdnsClient() {
  // A moved-from client has a null flag, hence the check before stopping.
  if (running && running->load()) (void)stop_discovery();
  // Releases any handle still held, without a shutdown request.
  daemon.reset();
}

Status MdnsClient::start_discovery() {
  return start(NoDaemon::Fail);
}

Status MdnsClient::start_discovery_awaiting_daemon() {
  return start(NoDaemon::Wait);
}

Status MdnsClient::start(NoDaemon no_daemon) {
  if (running->load()) return fail("Discovery is already running");

  // Starts as an error, so a client without a factory fails with this text.
  Result<BrowserHandle> created = fail("no mDNS browser available");
  if (create_browser_) created = create_browser_(no_daemon);
  if (!created) return fail(fmt::format("Failed to create mDNS browser: {}", created.error()));
  BrowserHandle browser = std::move(*created);

  auto events = browser->browse(service::kServiceType);
  if (!events) {
    browser.reset();  // released without a shutdown request
    return fail(fmt::format("Failed to browse for service type '{}': {}", service::kServiceType,
                            events.error()));
  }

  // Stored only once browsing succeeded, so a failed start leaves the client idle.
  daemon = std::move(browser);  // a handle held before is released unasked
  // Set after the browser is in place; the pump gets the same flag, so the clear in stop_discovery
  // reaches it.
  running->exchange(true);
  shell::runtime().spawn(pump_service_events(running, std::move(*events), registry));
  return ok();
}

Status MdnsClient::stop_discovery() {
  if (!running->load()) return fail("Discovery is not running");
  // Cleared before the shutdown request: the pump checks the flag after each receive and so stops
  // within EVENT_POLL_INTERVAL, even if the browser never answers.
  running->exchange(false);

  // Taken out first, so `daemon` is empty even when shutdown fails.
  BrowserHandle browser = std::move(daemon);
  daemon.reset();
  if (!browser) return ok();

  auto status = browser->shutdown();
  if (!status) return fail(fmt::format("Failed to shut down mDNS browser: {}", status.error()));

  // Blocks for up to SHUTDOWN_WAIT; a missing or unexpected answer is only logged, and the stop
  // still reports success.
  auto answer = (*status)->recv_timeout(SHUTDOWN_WAIT);
  if (!answer) {
    log::warn(kTarget, "Timed out waiting for mDNS browser shutdown: {}",
              recv_error_text(answer.error()));
  } else if (*answer != DaemonStatus::Shutdown) {
    log::warn(kTarget, "Unexpected daemon status on shutdown: {}", daemon_status_name(*answer));
  }
  return ok();
}

asio::awaitable<void> pump_service_events(RunningFlag running, EventStream events,
                                          service::SharedRegistry registry) {
  while (running->load()) {
    auto event = co_await events->async_recv(EVENT_POLL_INTERVAL, asio::use_awaitable);
    if (!event) {
      if (event.error() == RecvError::Closed) break;
      // A Timeout only brings the loop back to the flag check; a Closed stream ends the task.
      continue;
    }
    handle_service_event(std::move(*event), *registry);
  }
}

void handle_service_event(BrowseEvent event, service::ServiceRegistry& registry) {
  std::visit(
      [&](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, SearchStarted>) {
          log::debug(kTarget, "Search started for: {}", e.text);
        } else if constexpr (std::is_same_v<E, SearchStopped>) {
          log::debug(kTarget, "Search stopped for: {}", e.text);
        } else if constexpr (std::is_same_v<E, ServiceFound>) {
          // The resolved event carries what a record needs.
        } else if constexpr (std::is_same_v<E, ServiceRemoved>) {
          // The Result holds whether an entry existed; only an actual removal is logged.
          auto removed = registry.remove(e.fullname);
          if (!removed) {
            log::error(kTarget, "Failed to remove service from registry: {}", removed.error());
          } else if (*removed) {
            log::info(kTarget, "Service removed by mDNS: {}", e.fullname);
          }
        } else if constexpr (std::is_same_v<E, ServiceResolved>) {
          auto record = record_from_resolved_service(e.service);
          if (!record) {
            log::error(kTarget, "Failed to resolve service: {}", record.error());
            return;
          }
          auto added = registry.add(std::move(*record));
          if (!added) log::error(kTarget, "Failed to add service to registry: {}", added.error());
        }
      },
      event);
}

Result<service::ServiceRecord> record_from_resolved_service(const ResolvedService& resolved) {
  // The fullname, with its final dot, is the record's id.
  std::string id = resolved.fullname;
  std::string name = service::name_from_id(id);
  service::ServiceRecord record(std::move(id), std::move(name), std::string(service::kServiceType));
  record.hostname = resolved.host;

  record.addresses.reserve(resolved.addresses.size());
  for (const auto& a : resolved.addresses) record.addresses.push_back(without_scope(a.address));

  for (const auto& entry : resolved.txt) {
    std::string value;
    // An absent value or one that is not valid UTF-8 becomes an empty string.
    if (entry.value && is_valid_utf8(*entry.value)) value = *entry.value;
    // The key is checked before trimming, so " Api_Port " passes and is stored as "api_port"; a
    // later entry with the same normalised key overwrites an earlier one.
    if (!is_valid_txt_key(entry.key)) {
      log::warn(kTarget, "Invalid TXT record entry skipped: '{}={}'", entry.key, value);
      continue;
    }
    record.txt_records.insert_or_assign(shell::ascii_lower(trim_unicode_white_space(entry.key)),
                                        std::string(trim_unicode_white_space(value)));
  }

  std::optional<std::string_view> api_port;
  if (auto it = record.txt_records.find("api_port"); it != record.txt_records.end())
    api_port = it->second;
  // "+8080" gives 8080; a missing, non-numeric or over-65535 value gives DEFAULT_API_PORT 49502.
  // Only an explicit zero such as "0" yields 0.
  record.port = parse_api_port(api_port);

  if (record.port == 0 || record.addresses.empty()) {
    return fail(fmt::format("Service '{}' is not fully resolved (missing IP addresses or port)",
                            record.name));
  }
  return record;
}

// Valid keys are 1 to TXT_KEY_LIMIT bytes of printable ASCII (0x20 to 0x7E) without '='.
bool is_valid_txt_key(std::string_view key) {
  if (key.empty() || key.size() > TXT_KEY_LIMIT) return false;
  for (char c : key) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b > 0x7E || c == '=') return false;
  }
  return true;
}

}  // namespace zf::mdns
