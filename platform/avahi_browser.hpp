#pragma once
// The mDNS service browser over the system's avahi-daemon (libavahi-client on
// the D-Bus system bus, with a threaded poll as the browser's own thread).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mdns/browser.hpp"
#include "util/result.hpp"

namespace zf::platform {

// Connects to the daemon; fails with Avahi's text (e.g. "Daemon not running")
// when there is none, unless asked to wait for one. Fits mdns::BrowserFactory.
// Once connected, the browser outlives the daemon: when it goes, every service
// it reported is removed, and browsing starts again by itself when a daemon is
// back. A browser that waits starts in that state.
Result<mdns::BrowserHandle> create_avahi_browser(mdns::NoDaemon no_daemon = mdns::NoDaemon::Fail);

namespace detail {

// avahi-daemon serves one client about 1,024 objects (browsers, resolvers);
// past that it refuses new ones, so resolvers stay well below.
inline constexpr std::size_t kResolverLimit = 960;

// The browser's event stream: events of one instance are folded into the one
// still queued, so it holds at most one per instance and never drops one.
mdns::EventStream make_event_stream();
bool post_event(const mdns::EventStream& events, mdns::BrowseEvent event);

// Where each instance of one browsed type is seen: Avahi reports it once per
// (interface, protocol). Turns those sightings into the browser's events:
// found on the first, resolved with the addresses of every resolved
// sighting, removed when the last resolved one goes.
//
// Each sighting gets a resolver that stays open to follow TXT and address
// changes, but not at once: opening one is a round trip to the daemon, so
// serve() opens them a few at a time, from both ends of those waiting: the
// newest (a device announced into a flood is resolved without waiting for
// it) and the one waiting longest (the daemon reports its cache newest first,
// so a device that came after a flood heads the burst a browser starts with;
// and none starves behind a flood that goes on).
// At most `resolver_limit` are open; past that a new sighting takes the
// resolver that is worth least (one that gave up, then one still resolving,
// then one that found its service; the oldest first; never one opened in the
// same turn, whose answer cannot have come yet). A daemon that refuses
// one because this client holds all the objects it serves one sets a lower
// limit. A sighting that lost its resolver keeps what it resolved and waits
// for one to free up.
class Sightings {
 public:
  // A resolver, or none when the daemon refused it; `full` when it refused
  // because this client holds as many objects as the daemon serves one.
  struct Opened {
    void* resolver = nullptr;
    bool full = false;
  };
  // Opens a resolver for (label, interface, protocol).
  using Open = std::function<Opened(const std::string& label, int interface, int protocol)>;
  using Close = std::function<void(void* resolver)>;
  // What a turn of serve() left: nothing to serve, more (soon), or a
  // refusal of the daemon (try again later; the refused sighting goes first).
  enum class Turn { Done, More, Refused };

  Sightings(std::string type, Open open, Close close, std::size_t resolver_limit = kResolverLimit);
  Sightings(const Sightings&) = delete;
  Sightings& operator=(const Sightings&) = delete;

  // Never escaped, so the unicast path forms the same id from the same label.
  std::string fullname(const std::string& label) const { return label + "." + type_; }

  bool contains(const std::string& label, int interface, int protocol) const;
  // Records a new sighting, to be served; a found event when it is the
  // instance's first.
  std::optional<mdns::ServiceFound> add(const std::string& label, int interface, int protocol);
  // A sighting's resolver reported; nothing when the sighting is unknown.
  std::optional<mdns::ServiceResolved> resolve(const std::string& label, int interface,
                                               int protocol, const mdns::ScopedAddress& address,
                                               std::string host, std::uint16_t port,
                                               std::vector<mdns::TxtEntry> txt);
  // A sighting's resolver gave up for now (it stays open and may still report).
  void resolve_failed(const std::string& label, int interface, int protocol);
  // A sighting went, its resolver is closed: removed when no resolved
  // sighting of the instance is left, otherwise resolved again without its
  // address.
  std::optional<mdns::BrowseEvent> remove(const std::string& label, int interface, int protocol);
  // Opens at most `opens` resolvers, and no more once the turn took
  // `budget`: new sightings first, the newest and the oldest in turn (they
  // may take a resolver from others), then those that lost theirs, oldest
  // first, while resolvers are free.
  Turn serve(std::size_t opens, std::chrono::steady_clock::duration budget =
                                    std::chrono::steady_clock::duration::max());
  // The daemon went, and every resolver with it: a removal for every instance.
  std::vector<mdns::BrowseEvent> forget_all();

  std::size_t open_resolvers() const { return open_; }
  std::size_t resolver_limit() const { return limit_; }
  // Sightings without a resolver.
  std::size_t waiting() const { return fresh_.size() + parked_.size(); }

 private:
  struct Key {
    std::string label;
    int interface = 0;
    int protocol = 0;
  };
  // Fresh: new, no resolver yet. Parked: lost its resolver.
  enum class Slot { Fresh, Parked, Failed, Resolving, Found };
  struct Sighting {
    int interface = 0;
    int protocol = 0;
    void* resolver = nullptr;
    std::uint64_t opened_in = 0;  // the turn of serve() that opened it
    Slot slot = Slot::Fresh;
    std::list<Key>::iterator place;  // in the list its slot names
    bool resolved = false;
    mdns::ScopedAddress address;
    std::string host;
    std::uint16_t port = 0;
    std::vector<mdns::TxtEntry> txt;
  };

  Sighting* find(const std::string& label, int interface, int protocol);
  std::list<Key>& list_of(Slot slot);
  void move_to(Sighting& s, const Key& key, Slot slot, bool front = false);
  void unlist(Sighting& s);
  bool evict_one();
  mdns::ServiceResolved resolved_event(const std::string& label, const Sighting& latest) const;

  std::string type_;
  Open open_resolver_;
  Close close_resolver_;
  std::size_t configured_limit_;
  std::size_t limit_;
  std::size_t open_ = 0;
  bool warned_ = false;
  bool oldest_next_ = false;  // which end of fresh_ the next open takes
  std::uint64_t turn_ = 0;
  std::map<std::string, std::list<Sighting>> instances_;  // by raw instance label
  // Newest first in fresh_, oldest first in the others.
  std::list<Key> fresh_, parked_, failed_, resolving_, found_;
};

}  // namespace detail
}  // namespace zf::platform
