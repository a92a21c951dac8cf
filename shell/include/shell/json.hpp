#pragma once
// The one reader for JSON that comes from outside the program: files, pages,
// peers and the network. Values nested deeper than kMaxJsonDepth are refused
// before they are built, because copying, comparing or writing such a value
// recurses once per level and would exhaust the stack.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell {

// Arrays and objects inside one another; the outermost counts as one.
inline constexpr std::size_t kMaxJsonDepth = 256;

// The refusal text of a value nested too deeply.
std::string json_depth_error();

// Succeeds when no array or object of the text lies deeper than the bound;
// strings are skipped, so brackets inside them do not count.
Status check_json_depth(std::string_view text);

// The value of the text, or why it is not one: too deep, or where the syntax
// breaks (never a quote of the text, which may not be the program's).
Result<Json> parse_json(std::string_view text);
// The same, keeping the keys of objects in the order they were written.
Result<nlohmann::ordered_json> parse_ordered_json(std::string_view text);

}  // namespace shell
