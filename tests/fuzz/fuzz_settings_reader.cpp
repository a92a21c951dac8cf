// settings.json is the user's file: anything may be in it after a crash, a
// full disk or an edit by hand. Reading must give the settings or an error,
// and what reads must be usable, the window state in it included.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "plugins/store.hpp"
#include "window_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto settings = shell::store::read_document(text);
  if (!settings) {
    if (settings.error().empty()) __builtin_trap();  // a refusal always says why
    return 0;
  }
  if (!settings->is_object()) __builtin_trap();
  if (auto found = settings->find("window.main"); found != settings->end())
    (void)zf::window_state::window_state_from_value(shell::Json(*found));
  // What was read can be written again.
  (void)shell::to_json_text(shell::Json(*settings));
  return 0;
}
