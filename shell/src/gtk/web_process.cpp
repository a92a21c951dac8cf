/*
 * Decides whether a window reloads after its web process ends, counting only the ends of the last
 * 60 seconds, and names each termination reason for the log line.
 */
#include "gtk/web_process.hpp"

namespace shell::gtk {

bool reload_after_web_process_end(std::vector<ProcessClock::time_point>& ends,
                                  ProcessClock::time_point now) {
  // Ends at least 60 s old stop counting. Ends that are refused are still kept, so the window
  // needs a full quiet minute before it reloads again.
  std::erase_if(ends,
                [&](ProcessClock::time_point end) { return now - end >= kWebProcessReloadWindow; });
  ends.push_back(now);
  // With ends at 0, 10 and 20 s, an end at 30 s makes four within the window: 4 > 3, so no reload.
  return ends.size() <= kWebProcessReloads;
}

std::string_view web_process_end_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "ended by the program";
  }
  // Any reason the switch does not list falls through to this text.
  return "unknown reason";
}

}  // namespace shell::gtk
