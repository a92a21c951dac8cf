#pragma once
// Small text helpers for names, schemes, hosts and file names: case is
// folded for ASCII letters only, whatever the locale says.
#include <optional>
#include <string>
#include <string_view>

namespace shell {

char ascii_lower(char c);
std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);
bool ascii_istarts_with(std::string_view text, std::string_view prefix);
bool ascii_iends_with(std::string_view text, std::string_view suffix);

// The scheme before the first ":" as written, when the text starts with one
// (ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )).
std::optional<std::string_view> url_scheme(std::string_view text);

}  // namespace shell
