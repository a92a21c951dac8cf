#pragma once
// When a window's web process ends (a crash, WebKit's memory limit), the
// window loads its page again, unless the process keeps ending: then a reload
// would only end the same way, and the window stays as it is.
#include <webkit2/webkit2.h>

#include <chrono>
#include <string_view>
#include <vector>

namespace shell::gtk {

using ProcessClock = std::chrono::steady_clock;

// More ends than this within the window below: no more reloads.
inline constexpr std::size_t kWebProcessReloads = 3;
inline constexpr auto kWebProcessReloadWindow = std::chrono::seconds(60);

// The web process ended at `now`; `ends` holds the earlier ends that still
// count and takes this one. True when the page is to be loaded again.
bool reload_after_web_process_end(std::vector<ProcessClock::time_point>& ends,
                                  ProcessClock::time_point now);

// The reason as the log line names it.
std::string_view web_process_end_reason(WebKitWebProcessTerminationReason reason);

}  // namespace shell::gtk
