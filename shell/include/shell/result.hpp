#pragma once
// Errors cross the shell's boundary as plain texts; the same shape as the
// program's own results, so either side can pass them on unchanged.
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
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

}  // namespace shell
