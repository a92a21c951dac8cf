/*
 * Tells whether an XEmbed system tray is running by asking X11 who owns the tray selection of the
 * default screen, and sets WM_CLASS on a status icon's own X window. Neither function acts on a
 * display that is not X11.
 */
#include "gtk/xembed.hpp"

#include <gdk/gdkx.h>

#include <string>

namespace shell::gtk {

bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  GdkScreen* screen = gdk_display_get_default_screen(display);
  // Screen 0 gives the selection _NET_SYSTEM_TRAY_S0.
  std::string selection =
      "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
  Atom atom = gdk_x11_get_xatom_by_name_for_display(display, selection.c_str());
  // An unowned selection means no tray.
  return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display), atom) != None;
}

void set_xembed_icon_class(GtkStatusIcon* icon, const char* name) {
  GdkDisplay* display = gdk_display_get_default();
  if (!icon || !name || !display || !GDK_IS_X11_DISPLAY(display)) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const guint32 window = gtk_status_icon_get_x11_window_id(icon);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (window == 0) return;
  // The copy gives XClassHint a writable buffer; the same text serves as both its name and its
  // class.
  std::string text = name;
  XClassHint hint{text.data(), text.data()};
  XSetClassHint(GDK_DISPLAY_XDISPLAY(display), window, &hint);
}

}  // namespace shell::gtk
