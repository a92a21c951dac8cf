#pragma once
// The app origin on the custom scheme: registered secure and CORS-enabled,
// every request answered from the asset table with its content type and,
// for HTML pages, the Content-Security-Policy header.
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

#include "shell/window.hpp"

namespace shell::gtk {

// Finds who serves a request made by a web view (null when none does).
using HostLookup = std::function<std::shared_ptr<WindowHost>(WebKitWebView*)>;

void register_app_scheme(WebKitWebContext* context, HostLookup lookup);

}  // namespace shell::gtk
