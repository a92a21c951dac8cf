#pragma once
// The default window icon: the program's own icon as RGBA pixels.
#include <optional>
#include <span>

#include "shell/app.hpp"
#include "util/result.hpp"

namespace zf {

// Any PNG, converted to 8-bit RGBA.
Result<shell::Image> decode_png(std::span<const unsigned char> png);

// The embedded icon; none (with a warning) when it can't be decoded.
std::optional<shell::Image> load_default_window_icon();

}  // namespace zf
