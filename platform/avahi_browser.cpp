#include "platform/avahi_browser.hpp"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "util/text.hpp"

namespace zf::platform {
namespace {

// Far more than a network announces between two reads of the pump.
constexpr std::size_t kEventCapacity = 4096;

// One browsed type. Touched only on the poll thread or under its lock.
struct Browse {
  explicit Browse(std::string t) : type(t), sightings(std::move(t)) {}
  AvahiClient* client = nullptr;
  std::string type;  // as asked, with its final dot
  AvahiServiceBrowser* browser = nullptr;
  mdns::EventStream events;
  detail::Sightings sightings;
};

// The daemon connection, shared by the handle and its teardown thread.
struct Connection {
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  std::vector<std::unique_ptr<Browse>> browses;
  bool failed = false;
  std::string failure;

  ~Connection() {
    if (client) avahi_client_free(client);
    if (poll) avahi_threaded_poll_free(poll);
  }

  // Stops the poll thread first, so that no callback runs while the rest goes.
  void teardown() {
    if (poll) avahi_threaded_poll_stop(poll);
    for (auto& b : browses) {
      b->events->send(mdns::SearchStopped{b->type});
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
  // A failed resolver stays open and reports again when the records come.
  if (event != AVAHI_RESOLVER_FOUND || address == nullptr) return;
  auto& b = *static_cast<Browse*>(userdata);
  std::string host = host_name ? host_name : "";
  if (host.empty() || host.back() != '.') host += '.';
  auto resolved = b.sightings.resolve(
      name, interface, protocol,
      {to_address(*address), static_cast<std::uint32_t>(std::max(interface, 0))}, std::move(host),
      port, txt_entries(txt));
  if (resolved) b.events->send(std::move(*resolved));
}

void on_browse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
               AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
               AvahiLookupResultFlags, void* userdata) {
  auto& b = *static_cast<Browse*>(userdata);
  switch (event) {
    case AVAHI_BROWSER_NEW: {
      if (b.sightings.contains(name, interface, protocol)) return;
      // The address family of the sighting's own protocol: one A per IPv4
      // sighting, one AAAA per IPv6 one.
      auto* r = avahi_service_resolver_new(b.client, interface, protocol, name, type, domain,
                                           protocol, AvahiLookupFlags(0), on_resolve, &b);
      if (r == nullptr) return;
      if (auto found = b.sightings.add(name, interface, protocol, r)) b.events->send(*found);
      return;
    }
    case AVAHI_BROWSER_REMOVE: {
      auto removal = b.sightings.remove(name, interface, protocol);
      if (!removal) return;
      avahi_service_resolver_free(static_cast<AvahiServiceResolver*>(removal->resolver));
      if (removal->event) b.events->send(std::move(*removal->event));
      return;
    }
    case AVAHI_BROWSER_FAILURE:
      b.events->send(mdns::SearchStopped{b.type + ": " + client_error(b.client)});
      b.events->close();
      return;
    case AVAHI_BROWSER_ALL_FOR_NOW:
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
      return;
  }
}

void on_client_state(AvahiClient* client, AvahiClientState state, void* userdata) {
  if (state != AVAHI_CLIENT_FAILURE) return;
  // The daemon went away: every browse ends.
  auto& c = *static_cast<Connection*>(userdata);
  c.failed = true;
  c.failure = client_error(client);
  for (auto& b : c.browses) {
    b->events->send(mdns::SearchStopped{b->type + ": " + c.failure});
    b->events->close();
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

    auto b = std::make_unique<Browse>(full);
    b->events = mdns::make_stream<mdns::BrowseEvent>(kEventCapacity);

    avahi_threaded_poll_lock(connection_->poll);
    if (connection_->failed) {
      std::string error = connection_->failure;
      avahi_threaded_poll_unlock(connection_->poll);
      return fail(error);
    }
    b->client = connection_->client;
    b->browser = avahi_service_browser_new(connection_->client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                           type.c_str(), domain.empty() ? nullptr : domain.c_str(),
                                           AvahiLookupFlags(0), on_browse, b.get());
    if (b->browser == nullptr) {
      std::string error = client_error(connection_->client);
      avahi_threaded_poll_unlock(connection_->poll);
      return fail(error);
    }
    b->events->send(mdns::SearchStarted{b->type});  // before any callback can run
    auto events = b->events;
    connection_->browses.push_back(std::move(b));
    avahi_threaded_poll_unlock(connection_->poll);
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

}  // namespace

namespace detail {

bool Sightings::contains(const std::string& label, int interface, int protocol) const {
  auto it = instances_.find(label);
  if (it == instances_.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [&](const Sighting& s) {
    return s.interface == interface && s.protocol == protocol;
  });
}

std::optional<mdns::ServiceFound> Sightings::add(const std::string& label, int interface,
                                                 int protocol, void* resolver) {
  auto& list = instances_[label];
  Sighting s;
  s.interface = interface;
  s.protocol = protocol;
  s.resolver = resolver;
  list.push_back(std::move(s));
  if (list.size() > 1) return std::nullopt;
  return mdns::ServiceFound{type_, fullname(label)};
}

std::optional<mdns::ServiceResolved> Sightings::resolve(const std::string& label, int interface,
                                                        int protocol,
                                                        const mdns::ScopedAddress& address,
                                                        std::string host, std::uint16_t port,
                                                        std::vector<mdns::TxtEntry> txt) {
  auto it = instances_.find(label);
  if (it == instances_.end()) return std::nullopt;
  auto s = std::find_if(it->second.begin(), it->second.end(), [&](const Sighting& x) {
    return x.interface == interface && x.protocol == protocol;
  });
  if (s == it->second.end()) return std::nullopt;
  s->resolved = true;
  s->address = address;
  s->host = std::move(host);
  s->port = port;
  s->txt = std::move(txt);
  return resolved_event(label, *s);
}

std::optional<Sightings::Removal> Sightings::remove(const std::string& label, int interface,
                                                    int protocol) {
  auto it = instances_.find(label);
  if (it == instances_.end()) return std::nullopt;
  auto& list = it->second;
  auto s = std::find_if(list.begin(), list.end(), [&](const Sighting& x) {
    return x.interface == interface && x.protocol == protocol;
  });
  if (s == list.end()) return std::nullopt;
  Removal removal{s->resolver, std::nullopt};
  list.erase(s);
  if (list.empty()) {
    removal.event = mdns::ServiceRemoved{type_, fullname(label)};
    instances_.erase(it);
    return removal;
  }
  // Still seen elsewhere: the record loses this address only.
  auto latest =
      std::find_if(list.rbegin(), list.rend(), [](const Sighting& x) { return x.resolved; });
  if (latest != list.rend()) removal.event = resolved_event(label, *latest);
  return removal;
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

Result<mdns::BrowserHandle> create_avahi_browser() {
  auto c = std::make_shared<Connection>();
  c->poll = avahi_threaded_poll_new();
  if (c->poll == nullptr) return fail(avahi_strerror(AVAHI_ERR_NO_MEMORY));
  int error = 0;
  c->client = avahi_client_new(avahi_threaded_poll_get(c->poll), AvahiClientFlags(0),
                               on_client_state, c.get(), &error);
  if (c->client == nullptr) return fail(avahi_strerror(error));
  if (avahi_threaded_poll_start(c->poll) < 0) return fail(avahi_strerror(AVAHI_ERR_FAILURE));
  return std::make_unique<AvahiBrowser>(std::move(c));
}

}  // namespace zf::platform
