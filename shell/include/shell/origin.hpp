#pragma once
// The origin the program's pages are served from.
#include <string>
#include <string_view>

namespace shell {

inline constexpr std::string_view kAppScheme = "zelto";
inline constexpr std::string_view kAppOrigin = "zelto://localhost";

// A window URL without a scheme is relative to the app origin
// ("index.html", "#/about"); one with a scheme is kept as it is.
std::string resolve_app_url(std::string_view url);

// True when the URL belongs to the app origin (the program's own content).
bool is_app_url(std::string_view url);

// Window labels and event names: letters, digits and - / : _ only.
bool is_valid_name(std::string_view name);

}  // namespace shell
