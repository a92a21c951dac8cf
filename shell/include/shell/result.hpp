#pragma once
// Errors cross the shell's boundary as plain texts; the same shape as the
// program's own results, so either side can pass them on unchanged.
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

namespace shell {

using Json = nlohmann::json;

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

// Compact JSON text; invalid UTF-8 in strings is replaced, never thrown.
std::string to_json_text(const Json& value, bool ascii = false);

// JSON text with every non-ASCII character as \u escapes (bytes that are not
// UTF-8 become U+FFFD): valid JSON and a valid JavaScript expression.
std::string ascii_json_text(std::string_view json);

// What a value is, as error texts name it: "null", "a boolean", "a number",
// "a string", "an array" or "an object".
std::string_view json_kind(const Json& value);

// A value already written as JSON text, for results whose key order matters.
struct JsonText {
  std::string text;
};

}  // namespace shell
