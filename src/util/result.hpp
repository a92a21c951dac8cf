#pragma once
// Errors cross module boundaries as plain texts, never as exceptions.
#include <expected>
#include <string>
#include <utility>

namespace zf {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

inline Status ok() {
  return {};
}

}  // namespace zf
