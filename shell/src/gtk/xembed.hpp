#pragma once
// The XEmbed system tray of the display (the older kind of notification
// area), apart from the rest: Xlib's macros would clash with the shell's names.

#include <gtk/gtk.h>

namespace shell::gtk {

// Whether a system tray owns the default display's tray selection; false on
// a display that is not X11.
bool xembed_tray_present();

// Names a status icon's window (its WM_CLASS) as gtk_status_icon_set_name
// would, without unrealizing it first.
void set_xembed_icon_class(GtkStatusIcon* icon, const char* name);

}  // namespace shell::gtk
