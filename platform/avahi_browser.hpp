#pragma once
// The mDNS service browser over the system's avahi-daemon (libavahi-client on
// the D-Bus system bus, with a threaded poll as the browser's own thread).
#include "mdns/browser.hpp"
#include "util/result.hpp"

namespace zf::platform {

// Connects to the daemon; fails with Avahi's text (e.g. "Daemon not running")
// when there is none. Fits mdns::BrowserFactory.
Result<mdns::BrowserHandle> create_avahi_browser();

}  // namespace zf::platform
