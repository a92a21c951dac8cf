// settings.json is the user's file: anything may be in it after a crash, a
// full disk or an edit by hand. Loading must give a store or an error, and
// what loads must be readable, including the window state in it.
#include <unistd.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "plugins/store.hpp"
#include "window_state.hpp"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static asio::io_context timers;
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "zf-fuzz-settings-XXXXXX").string();
    return fs::path(mkdtemp(pattern.data()));
  }();
  const fs::path file = folder / "settings.json";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto store = shell::store::Store::load(file, std::chrono::hours(1), timers);
  if (store) {
    if (auto value = (*store)->get("window.main"))
      (void)zf::window_state::window_state_from_value(*value);
    (void)(*store)->get("finder.bookmarks");
  } else if (store.error().empty()) {
    __builtin_trap();  // a refusal always says why
  }
  // A refused file was moved aside: start every input from an empty folder.
  for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
  return 0;
}
