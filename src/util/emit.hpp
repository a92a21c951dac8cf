#pragma once
// Emits an application-wide event to every window and native listener; the
// shell's application handle fills it, tests record with it.
#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

#include "util/result.hpp"

namespace zf {

using Emit = std::function<Status(std::string_view event, const nlohmann::json& payload)>;

}  // namespace zf
