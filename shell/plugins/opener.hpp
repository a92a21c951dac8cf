#pragma once
// The URL opener: hands a URL inside the opener's global scope to the
// user's default handler for its scheme (the browser for http and https).
// Nothing goes through a shell or a command line.
#include <functional>
#include <string>
#include <string_view>

#include "shell/access.hpp"
#include "shell/app.hpp"
#include "shell/result.hpp"

namespace shell::opener {

inline constexpr std::string_view kPluginName = "opener";

// Opens one normalised, already admitted URL.
using Launcher = std::function<Status(const std::string& uri)>;

// GIO's default handler for the URI's scheme.
Status launch_default(const std::string& uri);

// Checks the URL against the scope (null admits nothing) and only then
// launches its normalised form. `with` must be null: naming a program to
// open with is not offered.
Status open_url(std::string_view url, const Json& with, const CommandScope* scope,
                const Launcher& launcher);

// The plugin "opener" with `open_url`, within the global scope "opener".
Plugin plugin(Launcher launcher = launch_default);

}  // namespace shell::opener
