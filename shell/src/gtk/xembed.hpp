#pragma once
// The XEmbed system tray of the display (the older kind of notification
// area), apart from the rest: Xlib's macros would clash with the shell's names.

namespace shell::gtk {

// Whether a system tray owns the default display's tray selection; false on
// a display that is not X11.
bool xembed_tray_present();

}  // namespace shell::gtk
