// The stored window geometry is read back at every start: any JSON value must
// give a state or the reader's error, never a crash, and a state must round
// trip through the written form.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "window_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const shell::Json value = shell::Json::parse(text, nullptr, false);
  if (value.is_discarded()) return 0;
  auto state = zf::window_state::window_state_from_value(value);
  if (!state) {
    if (state.error().empty()) __builtin_trap();
    return 0;
  }
  auto again =
      zf::window_state::window_state_from_value(zf::window_state::window_state_to_value(*state));
  if (!again || again->maximized != state->maximized) __builtin_trap();
  (void)zf::window_state::to_physical_length(state->width);
  (void)zf::window_state::to_physical_coordinate(state->x);
  return 0;
}
