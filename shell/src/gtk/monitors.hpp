#pragma once
// Monitors as the shell reports them: GDK's geometry and work area, which
// are in application pixels, scaled to physical pixels.
#include <gtk/gtk.h>

#include <optional>
#include <vector>

#include "shell/window.hpp"

namespace shell::gtk {

Monitor monitor_info(GdkMonitor* monitor);
std::vector<Monitor> all_monitors(GdkDisplay* display);
// The display's primary monitor; X servers often mark none, and then the
// first monitor stands in, as it does for the desktop itself.
std::optional<Monitor> primary_monitor(GdkDisplay* display);

}  // namespace shell::gtk
