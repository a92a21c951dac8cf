/*
 * Turns GDK monitors into the shell's Monitor records. monitor_info reads a monitor's geometry,
 * work area and model name, then multiplies each coordinate and extent by that monitor's integer
 * scale factor. all_monitors and primary_monitor only pick which monitors go through it.
 */
#include "gtk/monitors.hpp"

namespace shell::gtk {

namespace {

PhysicalPosition scaled_position(const GdkRectangle& r, int scale) {
  return {r.x * scale, r.y * scale};
}

PhysicalSize scaled_size(const GdkRectangle& r, int scale) {
  // Negative widths or heights count as zero before scaling, so the unsigned cast cannot wrap: a
  // 1280 by -1 area at scale 2 becomes 2560 by 0.
  return {static_cast<std::uint32_t>(std::max(r.width, 0) * scale),
          static_cast<std::uint32_t>(std::max(r.height, 0) * scale)};
}

}  // namespace

Monitor monitor_info(GdkMonitor* monitor) {
  Monitor out;
  // A reported scale below 1 is raised to 1, so positions and sizes are never zeroed or negated.
  int scale = std::max(gdk_monitor_get_scale_factor(monitor), 1);
  GdkRectangle geometry;
  GdkRectangle work_area;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work_area);
  if (const char* model = gdk_monitor_get_model(monitor)) out.name = model;
  out.position = scaled_position(geometry, scale);
  out.size = scaled_size(geometry, scale);
  out.work_area_position = scaled_position(work_area, scale);
  out.work_area_size = scaled_size(work_area, scale);
  out.scale_factor = scale;
  return out;
}

std::vector<Monitor> all_monitors(GdkDisplay* display) {
  std::vector<Monitor> out;
  int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i)
    if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(monitor_info(m));
  return out;
}

std::optional<Monitor> primary_monitor(GdkDisplay* display) {
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
  if (!m) return std::nullopt;
  return monitor_info(m);
}

}  // namespace shell::gtk
