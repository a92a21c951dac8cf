#pragma once
// The mDNS service browser over the system's avahi-daemon (libavahi-client on
// the D-Bus system bus, with a threaded poll as the browser's own thread).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mdns/browser.hpp"
#include "util/result.hpp"

namespace zf::platform {

// Connects to the daemon; fails with Avahi's text (e.g. "Daemon not running")
// when there is none. Fits mdns::BrowserFactory.
Result<mdns::BrowserHandle> create_avahi_browser();

namespace detail {

// Where each instance of one browsed type is seen: Avahi reports it once per
// (interface, protocol), and a resolver stays open on each. Turns those
// sightings into the browser's events: found on the first, resolved with the
// addresses of every resolved sighting, removed when the last one goes.
class Sightings {
 public:
  explicit Sightings(std::string type) : type_(std::move(type)) {}

  // Never escaped, so the unicast path forms the same id from the same label.
  std::string fullname(const std::string& label) const { return label + "." + type_; }

  bool contains(const std::string& label, int interface, int protocol) const;
  // Records a new sighting with its resolver; a found event when it is the
  // instance's first.
  std::optional<mdns::ServiceFound> add(const std::string& label, int interface, int protocol,
                                        void* resolver);
  // A sighting's resolver reported; nothing when the sighting is unknown.
  std::optional<mdns::ServiceResolved> resolve(const std::string& label, int interface,
                                               int protocol, const mdns::ScopedAddress& address,
                                               std::string host, std::uint16_t port,
                                               std::vector<mdns::TxtEntry> txt);
  struct Removal {
    void* resolver = nullptr;  // to be freed by the caller
    std::optional<mdns::BrowseEvent> event;
  };
  // A sighting went: removed when it was the instance's last, otherwise
  // resolved again without its address (when another one has resolved).
  std::optional<Removal> remove(const std::string& label, int interface, int protocol);

 private:
  struct Sighting {
    int interface = 0;
    int protocol = 0;
    void* resolver = nullptr;
    bool resolved = false;
    mdns::ScopedAddress address;
    std::string host;
    std::uint16_t port = 0;
    std::vector<mdns::TxtEntry> txt;
  };
  mdns::ServiceResolved resolved_event(const std::string& label, const Sighting& latest) const;

  std::string type_;
  std::map<std::string, std::vector<Sighting>> instances_;  // by raw instance label
};

}  // namespace detail
}  // namespace zf::platform
