#pragma once
// The page side of the IPC bridge that the shell sets up in every web view:
// the data script that runs before page scripts, and the message handlers.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell::gtk {

inline constexpr const char* kIpcHandler = "zfShell";

// Defines (or extends) window.__zfShell with the window's label and the OS,
// then the cookie shim over `cookies` (a CookieJar snapshot).
std::string init_script(std::string_view label, const Json& cookies);

// Called with the posted text and the means to answer it (main thread,
// exactly once, any time later).
using MessageHandler =
    std::function<void(std::string text, std::function<void(std::string)> reply)>;

// Registers the `zfShell` handler with reply on the content manager; the
// reply value is built in the message's own JavaScript context. A message
// that is not a text is answered with the shell's invalid-message error.
// The handler lives as long as the manager.
void connect_ipc(WebKitUserContentManager* manager, MessageHandler handler);

// Registers a plain handler (no reply) that receives texts.
void connect_notifications(WebKitUserContentManager* manager, const char* name,
                           std::function<void(std::string)> handler);

}  // namespace shell::gtk
