#include "platform/avahi_browser.hpp"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/log.hpp"
#include "util/text.hpp"

namespace zf::platform {
namespace {

// A lost daemon connection, or a browser the daemon refused, is tried again
// this often until it works.
constexpr int kRetryMsec = 1000;
// New sightings get their resolvers in turns of a few, so that announcements
// keep coming in between and the newest is served first. Opening one blocks
// the poll until the daemon answers, and its answer comes after everything
// the daemon queued for us before it (a flood's announcements, the answers
// of other resolvers), none of which is handled meanwhile: so a turn ends
// once it took its share of time, and the pause after it is as long as the
// turn, which leaves the daemon as much time for its own work (a goodbye,
// its cache) as for ours. A removal then waits for one open at most.
// Resolvers freed by removals go to waiting sightings once removals pause.
constexpr int kServeMsec = 1;
constexpr std::size_t kOpensPerTurn = 16;
constexpr auto kTurnBudget = std::chrono::milliseconds(10);
constexpr int kRefillMsec = 500;
// A resolver the daemon refused is asked for again after this, doubled on
// each refusal up to the most; no browse event needs to come for it.
constexpr int kRefusedMsec = 250;
constexpr int kRefusedMostMsec = 8000;

struct Connection;

// One browsed type. Touched only on the poll thread or under its lock.
struct Browse {
  Browse(Connection& c, std::string full, std::string avahi_type, std::string avahi_domain);
  Connection& connection;
  std::string type;                        // as asked, with its final dot
  std::string avahi_type, domain;          // "_vyr._tcp", "local"
  AvahiServiceBrowser* browser = nullptr;  // none while the daemon is away
  AvahiTimeout* serve = nullptr;           // freed with the poll
  bool serve_due = false;                  // a turn is coming soon
  int refused_msec = 0;                    // the daemon refuses: the wait before the next turn
  bool cache_reported = false;             // the daemon has reported what it knew at the start
  mdns::EventStream events;
  detail::Sightings sightings;
};

// The daemon connection, shared by the handle and its teardown thread.
struct Connection {
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  AvahiTimeout* retry = nullptr;  // freed with the poll
  std::vector<std::unique_ptr<Browse>> browses;
  bool up_once = false;  // a client that never connected has nothing to lose
  bool lost = false;     // the daemon went; its services are forgotten

  ~Connection() {
    if (client) avahi_client_free(client);
    if (poll) avahi_threaded_poll_free(poll);
  }

  // Stops the poll thread first, so that no callback runs while the rest goes.
  void teardown() {
    if (poll) avahi_threaded_poll_stop(poll);
    for (auto& b : browses) {
      detail::post_event(b->events, mdns::SearchStopped{b->type});
      b->events->close();
    }
    if (client) avahi_client_free(client);  // frees its browsers and resolvers
    client = nullptr;
    if (poll) avahi_threaded_poll_free(poll);
    poll = nullptr;
    browses.clear();
  }
};

std::string client_error(AvahiClient* client) {
  return avahi_strerror(avahi_client_errno(client));
}

bool daemon_up(AvahiClient* client) {
  if (client == nullptr) return false;
  auto state = avahi_client_get_state(client);
  return state == AVAHI_CLIENT_S_RUNNING || state == AVAHI_CLIENT_S_REGISTERING ||
         state == AVAHI_CLIENT_S_COLLISION;
}

void schedule_retry(Connection& c) {
  if (c.retry == nullptr) return;
  struct timeval when;
  avahi_elapse_time(&when, kRetryMsec, 0);
  avahi_threaded_poll_get(c.poll)->timeout_update(c.retry, &when);
}

asio::ip::address to_address(const AvahiAddress& a) {
  if (a.proto == AVAHI_PROTO_INET6) {
    asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), a.data.ipv6.address, bytes.size());
    return asio::ip::address_v6(bytes);
  }
  asio::ip::address_v4::bytes_type bytes;
  std::memcpy(bytes.data(), &a.data.ipv4.address, bytes.size());  // network order
  return asio::ip::address_v4(bytes);
}

std::vector<mdns::TxtEntry> txt_entries(AvahiStringList* list) {
  std::vector<mdns::TxtEntry> out;
  for (auto* l = list; l; l = avahi_string_list_get_next(l)) {
    std::string_view raw(reinterpret_cast<const char*>(avahi_string_list_get_text(l)),
                         avahi_string_list_get_size(l));
    auto eq = raw.find('=');
    mdns::TxtEntry entry{lossy_utf8(raw.substr(0, eq)),
                         std::nullopt};  // the key check refuses what is not UTF-8
    if (eq != std::string_view::npos) entry.value = std::string(raw.substr(eq + 1));
    out.push_back(std::move(entry));
  }
  return out;
}

void on_resolve(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol protocol,
                AvahiResolverEvent event, const char* name, const char*, const char*,
                const char* host_name, const AvahiAddress* address, uint16_t port,
                AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
  auto& b = *static_cast<Browse*>(userdata);
  // A failed resolver stays open and reports again when the records come.
  if (event != AVAHI_RESOLVER_FOUND || address == nullptr) {
    b.sightings.resolve_failed(name, interface, protocol);
    return;
  }
  std::string host = host_name ? host_name : "";
  if (host.empty() || host.back() != '.') host += '.';
  auto resolved = b.sightings.resolve(
      name, interface, protocol,
      {to_address(*address), static_cast<std::uint32_t>(std::max(interface, 0))}, std::move(host),
      port, txt_entries(txt));
  if (resolved) detail::post_event(b.events, std::move(*resolved));
}

void on_browse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
               AvahiBrowserEvent event, const char* name, const char*, const char*,
               AvahiLookupResultFlags, void* userdata);

Browse::Browse(Connection& c, std::string full, std::string t, std::string d)
    : connection(c),
      type(full),
      avahi_type(std::move(t)),
      domain(std::move(d)),
      events(detail::make_event_stream()),
      sightings(
          std::move(full),
          [this](const std::string& label, int interface,
                 int protocol) -> detail::Sightings::Opened {
            // The address family of the sighting's own protocol: one A per
            // IPv4 sighting, one AAAA per IPv6 one.
            auto* r = avahi_service_resolver_new(connection.client, interface, protocol,
                                                 label.c_str(), avahi_type.c_str(),
                                                 domain.empty() ? nullptr : domain.c_str(),
                                                 protocol, AvahiLookupFlags(0), on_resolve, this);
            return {r, r == nullptr &&
                           avahi_client_errno(connection.client) == AVAHI_ERR_TOO_MANY_OBJECTS};
          },
          [](void* resolver) {
            avahi_service_resolver_free(static_cast<AvahiServiceResolver*>(resolver));
          }) {}

void arm_serve(Browse& b, int msec) {
  struct timeval when;
  avahi_elapse_time(&when, msec, 0);
  avahi_threaded_poll_get(b.connection.poll)->timeout_update(b.serve, &when);
}

// A turn that is already coming soon is not put off; one after removals is,
// while they go on; while the daemon refuses, only its back-off sets the next.
void schedule_serve(Browse& b, int msec) {
  if (b.serve == nullptr || b.serve_due || b.refused_msec > 0 || !b.cache_reported) return;
  b.serve_due = msec < kRefillMsec;
  arm_serve(b, msec);
}

void on_serve(AvahiTimeout*, void* userdata) {
  auto& b = *static_cast<Browse*>(userdata);
  b.serve_due = false;
  if (b.browser == nullptr) return;  // the daemon is away
  const auto began = std::chrono::steady_clock::now();
  auto turn = b.sightings.serve(kOpensPerTurn, kTurnBudget);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - began);
  if (turn == detail::Sightings::Turn::Refused) {
    b.refused_msec =
        b.refused_msec == 0 ? kRefusedMsec : std::min(2 * b.refused_msec, kRefusedMostMsec);
    arm_serve(b, b.refused_msec);
    return;
  }
  b.refused_msec = 0;
  if (turn == detail::Sightings::Turn::More)
    schedule_serve(b, std::clamp(static_cast<int>(took.count()), kServeMsec, kRefillMsec - 1));
}

// False with the client's error when the daemon refuses the browser.
bool start_browser(Browse& b) {
  b.cache_reported = false;
  b.browser = avahi_service_browser_new(
      b.connection.client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, b.avahi_type.c_str(),
      b.domain.empty() ? nullptr : b.domain.c_str(), AvahiLookupFlags(0), on_browse, &b);
  return b.browser != nullptr;
}

// What one daemon reported is gone with it (its browsers and resolvers went
// with the client), so every instance is removed.
void forget_browse(Browse& b, const std::string& why) {
  if (b.browser) avahi_service_browser_free(b.browser);
  b.browser = nullptr;
  b.refused_msec = 0;
  for (auto& event : b.sightings.forget_all()) detail::post_event(b.events, std::move(event));
  detail::post_event(b.events, mdns::SearchStopped{b.type + ": " + why});
}

void on_browse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
               AvahiBrowserEvent event, const char* name, const char*, const char*,
               AvahiLookupResultFlags, void* userdata) {
  auto& b = *static_cast<Browse*>(userdata);
  switch (event) {
    case AVAHI_BROWSER_NEW: {
      if (b.sightings.contains(name, interface, protocol)) return;
      if (auto found = b.sightings.add(name, interface, protocol))
        detail::post_event(b.events, *found);
      schedule_serve(b, kServeMsec);
      return;
    }
    case AVAHI_BROWSER_REMOVE: {
      if (auto removal = b.sightings.remove(name, interface, protocol))
        detail::post_event(b.events, std::move(*removal));
      if (b.sightings.waiting() > 0) schedule_serve(b, kRefillMsec);
      return;
    }
    case AVAHI_BROWSER_FAILURE: {
      // Also what a daemon that leaves looks like; its client state says
      // which, and a browser of a daemon still there is asked for again.
      auto why = client_error(b.connection.client);
      forget_browse(b, why);
      if (daemon_up(b.connection.client)) {
        log::warn(mdns::kClientLogTarget, "mDNS browsing for {} failed, trying again: {}", b.type,
                  why);
        schedule_retry(b.connection);
      }
      return;
    }
    case AVAHI_BROWSER_ALL_FOR_NOW:
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
      if (!b.cache_reported) {
        b.cache_reported = true;
        schedule_serve(b, kServeMsec);
      }
      return;
  }
}

void on_client_state(AvahiClient* client, AvahiClientState state, void* userdata);

// Starts the browsers that have none (a new daemon, or one that refused).
void browse_again(Connection& c) {
  bool refused = false;
  for (auto& b : c.browses) {
    if (b->browser) continue;
    if (start_browser(*b)) {
      detail::post_event(b->events, mdns::SearchStarted{b->type});
    } else {
      refused = true;
    }
  }
  if (refused) schedule_retry(c);
}

// A new client that waits for the daemon to come back (AVAHI_CLIENT_NO_FAIL)
// and reports it through on_client_state.
void reconnect(Connection& c) {
  if (c.client) avahi_client_free(c.client);
  c.client = nullptr;
  int error = 0;
  auto* client = avahi_client_new(avahi_threaded_poll_get(c.poll), AVAHI_CLIENT_NO_FAIL,
                                  on_client_state, &c, &error);
  c.client = client;  // on_client_state may have seen it already, or a failed one
  if (client == nullptr) schedule_retry(c);  // no system bus yet
}

void on_retry(AvahiTimeout*, void* userdata) {
  auto& c = *static_cast<Connection*>(userdata);
  if (c.lost) {
    reconnect(c);
  } else if (daemon_up(c.client)) {
    browse_again(c);
  }
}

void on_client_state(AvahiClient* client, AvahiClientState state, void* userdata) {
  auto& c = *static_cast<Connection*>(userdata);
  c.client = client;  // also while avahi_client_new has not returned yet
  switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
    case AVAHI_CLIENT_S_REGISTERING:
    case AVAHI_CLIENT_S_COLLISION:
      c.up_once = true;
      if (c.lost) {
        c.lost = false;
        log::info(mdns::kClientLogTarget, "mDNS daemon is back, browsing again");
      }
      browse_again(c);
      return;
    case AVAHI_CLIENT_FAILURE:
    case AVAHI_CLIENT_CONNECTING: {
      // The daemon went away (restart, upgrade): forget what it reported and
      // wait for the next one on a new client (a client that waits for the
      // daemon says "connecting" instead). The client is freed outside its
      // own callback.
      if (c.lost || !c.up_once) return;
      c.lost = true;
      auto why = client_error(client);
      log::warn(mdns::kClientLogTarget, "mDNS daemon lost, waiting for it to return: {}", why);
      for (auto& b : c.browses) forget_browse(*b, why);
      if (c.retry) {
        struct timeval now;
        avahi_elapse_time(&now, 0, 0);
        avahi_threaded_poll_get(c.poll)->timeout_update(c.retry, &now);
      }
      return;
    }
  }
}

// Teardown may wait on the daemon (D-Bus calls), so it never runs on the
// caller's thread: a stop keeps its time bound, a release returns at once.
void stop_in_background(std::shared_ptr<Connection> c, mdns::StatusStream status) {
  auto work = [c, status] {
    c->teardown();
    if (status) {
      status->send(mdns::DaemonStatus::Shutdown);
      status->close();
    }
  };
  try {
    std::thread(work).detach();
  } catch (const std::system_error&) {
    work();
  }
}

class AvahiBrowser final : public mdns::ServiceBrowser {
 public:
  explicit AvahiBrowser(std::shared_ptr<Connection> c) : connection_(std::move(c)) {}
  ~AvahiBrowser() override {
    if (connection_) stop_in_background(std::move(connection_), nullptr);
  }
  AvahiBrowser(const AvahiBrowser&) = delete;
  AvahiBrowser& operator=(const AvahiBrowser&) = delete;

  Result<mdns::EventStream> browse(std::string_view service_type) override {
    if (!connection_) return fail("the mDNS browser is shut down");
    // "_vyr._tcp.local." → type "_vyr._tcp", domain "local"
    std::string full(service_type);
    if (full.empty() || full.back() != '.') full += '.';
    std::string_view name(full);
    name.remove_suffix(1);
    auto first = name.find('.');
    auto second = first == std::string_view::npos ? first : name.find('.', first + 1);
    std::string type(name.substr(0, second));
    std::string domain(second == std::string_view::npos ? "" : name.substr(second + 1));

    auto& c = *connection_;
    auto b = std::make_unique<Browse>(c, full, std::move(type), std::move(domain));
    avahi_threaded_poll_lock(c.poll);
    const AvahiPoll* api = avahi_threaded_poll_get(c.poll);
    b->serve = api->timeout_new(api, nullptr, on_serve, b.get());
    // While the daemon is away the browser starts when it is back.
    if (daemon_up(c.client) && !start_browser(*b)) {
      std::string error = client_error(c.client);
      avahi_threaded_poll_unlock(c.poll);
      return fail(error);
    }
    detail::post_event(b->events, mdns::SearchStarted{b->type});  // before any callback can run
    auto events = b->events;
    c.browses.push_back(std::move(b));
    avahi_threaded_poll_unlock(c.poll);
    return events;
  }

  Result<mdns::StatusStream> shutdown() override {
    if (!connection_) return fail("the mDNS browser is already shut down");
    auto status = mdns::make_stream<mdns::DaemonStatus>();
    stop_in_background(std::move(connection_), status);
    return status;
  }

 private:
  std::shared_ptr<Connection> connection_;
};

const std::string* fullname_of(const mdns::BrowseEvent& e) {
  return std::visit(
      [](const auto& v) -> const std::string* {
        using E = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<E, mdns::ServiceResolved>) {
          return &v.service.fullname;
        } else if constexpr (std::is_same_v<E, mdns::ServiceFound> ||
                             std::is_same_v<E, mdns::ServiceRemoved>) {
          return &v.fullname;
        } else {
          return nullptr;
        }
      },
      e);
}

}  // namespace

namespace detail {

mdns::EventStream make_event_stream() {
  return mdns::make_stream<mdns::BrowseEvent>();
}

// An instance's later event replaces its queued one (a resolved or removed
// event says all the client needs); a found event adds nothing to a queued one.
bool post_event(const mdns::EventStream& events, mdns::BrowseEvent event) {
  return events->send_merged(
      std::move(event), [](mdns::BrowseEvent& queued, mdns::BrowseEvent& incoming) {
        const auto* name = fullname_of(incoming);
        const auto* queued_name = fullname_of(queued);
        if (name == nullptr || queued_name == nullptr || *name != *queued_name) return false;
        if (!std::holds_alternative<mdns::ServiceFound>(incoming)) queued = std::move(incoming);
        return true;
      });
}

Sightings::Sightings(std::string type, Open open, Close close, std::size_t resolver_limit)
    : type_(std::move(type)),
      open_resolver_(std::move(open)),
      close_resolver_(std::move(close)),
      configured_limit_(resolver_limit),
      limit_(resolver_limit) {}

Sightings::Sighting* Sightings::find(const std::string& label, int interface, int protocol) {
  auto it = instances_.find(label);
  if (it == instances_.end()) return nullptr;
  for (auto& s : it->second)
    if (s.interface == interface && s.protocol == protocol) return &s;
  return nullptr;
}

bool Sightings::contains(const std::string& label, int interface, int protocol) const {
  return const_cast<Sightings*>(this)->find(label, interface, protocol) != nullptr;
}

std::list<Sightings::Key>& Sightings::list_of(Slot slot) {
  switch (slot) {
    case Slot::Fresh:
      return fresh_;
    case Slot::Failed:
      return failed_;
    case Slot::Resolving:
      return resolving_;
    case Slot::Found:
      return found_;
    case Slot::Parked:
      break;
  }
  return parked_;
}

void Sightings::unlist(Sighting& s) {
  list_of(s.slot).erase(s.place);
}

void Sightings::move_to(Sighting& s, const Key& key, Slot slot, bool front) {
  auto& to = list_of(slot);
  s.place = to.insert(front ? to.begin() : to.end(), key);
  s.slot = slot;
}

// Closes the resolver worth least; false when none is open, or when the one
// next in line was opened in this turn (its answer cannot have come yet, and
// what found its service is worth more).
bool Sightings::evict_one() {
  for (auto* from : {&failed_, &resolving_, &found_}) {
    if (from->empty()) continue;
    Key key = from->front();
    Sighting* victim = find(key.label, key.interface, key.protocol);
    if (from == &resolving_ && victim->opened_in == turn_) return false;
    unlist(*victim);
    close_resolver_(victim->resolver);
    victim->resolver = nullptr;
    --open_;
    move_to(*victim, key, Slot::Parked);
    return true;
  }
  return false;
}

Sightings::Turn Sightings::serve(std::size_t opens, std::chrono::steady_clock::duration budget) {
  ++turn_;
  const auto began = std::chrono::steady_clock::now();
  for (std::size_t n = 0; n < opens; ++n) {
    if (n > 0 && std::chrono::steady_clock::now() - began >= budget) break;
    bool fresh = !fresh_.empty();
    if (!fresh && (parked_.empty() || open_ >= limit_)) return Turn::Done;
    if (open_ >= limit_) {
      if (!warned_) {
        warned_ = true;
        log::warn(mdns::kClientLogTarget,
                  "More than {} mDNS services on the network: the newest are followed, the "
                  "others wait for room",
                  limit_);
      }
      // Only what this turn opened is left to take: the next turn may.
      if (!evict_one()) return fresh ? Turn::More : Turn::Done;
    }
    bool oldest = fresh && oldest_next_;
    Key key = !fresh ? parked_.front() : oldest ? fresh_.back() : fresh_.front();
    Sighting* s = find(key.label, key.interface, key.protocol);
    Opened opened = open_resolver_(key.label, key.interface, key.protocol);
    if (opened.resolver == nullptr) {
      // It stays where it is, to go first when the daemon takes it; a full
      // client makes room among its own resolvers from now on.
      if (opened.full && open_ > 0) limit_ = open_;
      return Turn::Refused;
    }
    if (fresh) oldest_next_ = !oldest_next_;
    unlist(*s);
    s->resolver = opened.resolver;
    s->opened_in = turn_;
    ++open_;
    move_to(*s, key, Slot::Resolving);
  }
  return !fresh_.empty() || (!parked_.empty() && open_ < limit_) ? Turn::More : Turn::Done;
}

std::optional<mdns::ServiceFound> Sightings::add(const std::string& label, int interface,
                                                 int protocol) {
  auto& list = instances_[label];
  auto& s = list.emplace_back();
  s.interface = interface;
  s.protocol = protocol;
  move_to(s, {label, interface, protocol}, Slot::Fresh, true);
  if (list.size() > 1) return std::nullopt;
  return mdns::ServiceFound{type_, fullname(label)};
}

std::optional<mdns::ServiceResolved> Sightings::resolve(const std::string& label, int interface,
                                                        int protocol,
                                                        const mdns::ScopedAddress& address,
                                                        std::string host, std::uint16_t port,
                                                        std::vector<mdns::TxtEntry> txt) {
  Sighting* s = find(label, interface, protocol);
  if (s == nullptr) return std::nullopt;
  s->resolved = true;
  s->address = address;
  s->host = std::move(host);
  s->port = port;
  s->txt = std::move(txt);
  if (s->slot == Slot::Resolving || s->slot == Slot::Failed) {
    unlist(*s);
    move_to(*s, {label, interface, protocol}, Slot::Found);
  }
  return resolved_event(label, *s);
}

void Sightings::resolve_failed(const std::string& label, int interface, int protocol) {
  Sighting* s = find(label, interface, protocol);
  if (s == nullptr || s->slot != Slot::Resolving) return;
  unlist(*s);
  move_to(*s, {label, interface, protocol}, Slot::Failed);
}

std::optional<mdns::BrowseEvent> Sightings::remove(const std::string& label, int interface,
                                                   int protocol) {
  auto it = instances_.find(label);
  if (it == instances_.end()) return std::nullopt;
  auto& list = it->second;
  auto s = std::find_if(list.begin(), list.end(), [&](const Sighting& x) {
    return x.interface == interface && x.protocol == protocol;
  });
  if (s == list.end()) return std::nullopt;
  unlist(*s);
  if (s->resolver) {
    close_resolver_(s->resolver);
    --open_;
  }
  bool was_resolved = s->resolved;
  list.erase(s);

  std::optional<mdns::BrowseEvent> event;
  if (list.empty()) {
    event = mdns::ServiceRemoved{type_, fullname(label)};
    instances_.erase(it);
  } else {
    // Still seen elsewhere: the record loses this address only, or goes
    // when no sighting left has resolved (its address would be stale).
    auto latest =
        std::find_if(list.rbegin(), list.rend(), [](const Sighting& x) { return x.resolved; });
    if (latest != list.rend()) {
      event = resolved_event(label, *latest);
    } else if (was_resolved) {
      event = mdns::ServiceRemoved{type_, fullname(label)};
    }
  }
  return event;
}

std::vector<mdns::BrowseEvent> Sightings::forget_all() {
  std::vector<mdns::BrowseEvent> events;
  for (const auto& [label, list] : instances_)
    events.emplace_back(mdns::ServiceRemoved{type_, fullname(label)});
  instances_.clear();
  for (auto* list : {&fresh_, &parked_, &failed_, &resolving_, &found_}) list->clear();
  open_ = 0;
  limit_ = configured_limit_;  // the next daemon may serve more
  return events;
}

mdns::ServiceResolved Sightings::resolved_event(const std::string& label,
                                                const Sighting& latest) const {
  mdns::ResolvedService r;
  r.service_type = type_;
  r.fullname = fullname(label);
  r.host = latest.host;
  r.port = latest.port;
  r.txt = latest.txt;
  for (const auto& s : instances_.at(label)) {
    if (s.resolved &&
        std::find(r.addresses.begin(), r.addresses.end(), s.address) == r.addresses.end())
      r.addresses.push_back(s.address);
  }
  return {std::move(r)};
}

}  // namespace detail

Result<mdns::BrowserHandle> create_avahi_browser(mdns::NoDaemon no_daemon) {
  auto c = std::make_shared<Connection>();
  c->poll = avahi_threaded_poll_new();
  if (c->poll == nullptr) return fail(avahi_strerror(AVAHI_ERR_NO_MEMORY));
  const AvahiPoll* api = avahi_threaded_poll_get(c->poll);
  c->retry = api->timeout_new(api, nullptr, on_retry, c.get());
  if (no_daemon == mdns::NoDaemon::Wait) {
    // As if a daemon had just gone: a client that waits for the next one.
    c->lost = true;
    reconnect(*c);
  } else {
    // Without AVAHI_CLIENT_NO_FAIL: a desktop without a daemon gets its error now.
    int error = 0;
    auto* client = avahi_client_new(api, AvahiClientFlags(0), on_client_state, c.get(), &error);
    c->client = client;
    if (client == nullptr) return fail(avahi_strerror(error));
  }
  if (avahi_threaded_poll_start(c->poll) < 0) return fail(avahi_strerror(AVAHI_ERR_FAILURE));
  return std::make_unique<AvahiBrowser>(std::move(c));
}

}  // namespace zf::platform
