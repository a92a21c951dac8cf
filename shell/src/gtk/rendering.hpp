#pragma once
// How the web views paint. Without a GPU, WebKit's GPU painting runs on a
// software GL driver, which delays the first frame by more than a second and
// costs the web process tens of MiB; painting on the CPU is then faster.
#include <filesystem>

namespace shell::gtk {

// True when `dri` (normally /dev/dri) lists a GPU render node.
bool has_render_node(const std::filesystem::path& dri);

}  // namespace shell::gtk
