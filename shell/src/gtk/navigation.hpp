#pragma once
// Where a program window may go: its own origin only. A foreign address a
// page or a window option names is never loaded, so no window shows content
// that is not the program's. A link the user opens in a new window is the one
// kind meant for the browser: it is handed to the URL opener, whose scope
// decides.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

namespace shell::gtk {

enum class Navigation { load, refuse, open_in_browser };

Navigation judge_navigation(std::string_view uri, bool new_window, bool user_gesture);

// Connects the judgement to the view's decide-policy signal; `open` receives
// the URLs meant for the browser, on the main thread.
void guard_navigation(WebKitWebView* view, std::function<void(std::string)> open);

}  // namespace shell::gtk
