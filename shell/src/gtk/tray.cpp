#include "gtk/tray.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include <system_error>

#include "gtk/image.hpp"
#include "gtk/xembed.hpp"

// An AppIndicator that tells its TrayIcon when it falls back to an XEmbed
// icon and when it takes that back.
struct ZfIndicator {
  AppIndicator parent;
  shell::gtk::TrayIcon* owner;
};
struct ZfIndicatorClass {
  AppIndicatorClass parent_class;
};

G_DEFINE_TYPE(ZfIndicator, zf_indicator, APP_INDICATOR_TYPE)

// The XEmbed stand-in is our own: the indicator's names its GtkStatusIcon,
// which GTK does by unrealizing the icon it has just shown and showing it
// again; GTK then counts the first window's pending configure request against
// the second and thaws the second's updates once more than it froze them.
// Ours takes its name on the window it has.
static GtkStatusIcon* zf_indicator_fallback(AppIndicator* indicator) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkStatusIcon* icon = gtk_status_icon_new();
  G_GNUC_END_IGNORE_DEPRECATIONS
  shell::gtk::set_xembed_icon_class(icon, app_indicator_get_id(indicator));
  if (auto* owner = reinterpret_cast<ZfIndicator*>(indicator)->owner) owner->fell_back(icon);
  return icon;
}

static void zf_indicator_unfallback(AppIndicator* indicator, GtkStatusIcon* icon) {
  if (auto* owner = reinterpret_cast<ZfIndicator*>(indicator)->owner) owner->fell_back(nullptr);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_status_icon_set_visible(icon, FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(icon);
}

static void zf_indicator_class_init(ZfIndicatorClass* klass) {
  auto* indicator = reinterpret_cast<AppIndicatorClass*>(klass);
  indicator->fallback = zf_indicator_fallback;
  indicator->unfallback = zf_indicator_unfallback;
}

static void zf_indicator_init(ZfIndicator* self) {
  self->owner = nullptr;
}

namespace shell::gtk {

TrayIcon::TrayIcon(std::string id, const std::string& indicator_id,
                   std::filesystem::path icon_folder)
    : id_(std::move(id)), folder_(std::move(icon_folder)) {
  auto* indicator = static_cast<ZfIndicator*>(
      g_object_new(zf_indicator_get_type(), "id", indicator_id.c_str(), "category",
                   "ApplicationStatus", "icon-name", "", nullptr));
  indicator->owner = this;
  indicator_ = &indicator->parent;
  g_signal_connect(indicator_, "connection-changed",
                   G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer self) {
                     static_cast<TrayIcon*>(self)->registered(connected);
                   }),
                   this);
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  refresh_menu();
}

TrayIcon::~TrayIcon() {
  reinterpret_cast<ZfIndicator*>(indicator_)->owner = nullptr;
  g_signal_handlers_disconnect_by_data(indicator_, this);
  if (fallback_) g_signal_handlers_disconnect_by_data(fallback_, this);
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
  g_object_unref(indicator_);
  if (gtk_menu_) g_object_unref(gtk_menu_);
  drop_icon_file();
}

void TrayIcon::registered(bool yes) {
  registered_ = yes;
  update_host();
}

void TrayIcon::fell_back(GtkStatusIcon* icon) {
  if (fallback_) g_signal_handlers_disconnect_by_data(fallback_, this);
  fallback_ = icon;
  if (fallback_) {
    g_signal_connect(fallback_, "notify::embedded",
                     G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                       static_cast<TrayIcon*>(self)->update_host();
                     }),
                     this);
    // Either button opens the menu, as the indicator's own stand-in does.
    g_signal_connect(fallback_, "activate", G_CALLBACK(+[](GtkStatusIcon* icon, gpointer self) {
                       static_cast<TrayIcon*>(self)->pop_up_menu(icon, 1,
                                                                 gtk_get_current_event_time());
                     }),
                     this);
    g_signal_connect(fallback_, "popup-menu",
                     G_CALLBACK(+[](GtkStatusIcon* icon, guint button, guint time, gpointer self) {
                       static_cast<TrayIcon*>(self)->pop_up_menu(icon, button, time);
                     }),
                     this);
    show_in_fallback();
  }
  update_host();
}

void TrayIcon::pop_up_menu(GtkStatusIcon* icon, unsigned button, std::uint32_t time) {
  if (!gtk_menu_) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_menu_popup(GTK_MENU(gtk_menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon, button,
                 time);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void TrayIcon::show_in_fallback() {
  if (!fallback_) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (icon_file_)
    gtk_status_icon_set_from_file(fallback_, icon_file_->c_str());
  else
    gtk_status_icon_set_from_pixbuf(fallback_, nullptr);
  const char* text = tooltip_ ? tooltip_->c_str() : "";
  gtk_status_icon_set_title(fallback_, text);
  gtk_status_icon_set_tooltip_text(fallback_, text);
  gtk_status_icon_set_visible(fallback_, visible_);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void TrayIcon::update_host() {
  TrayHost now = TrayHost::unknown;
  if (registered_) {
    now = TrayHost::shown;
  } else if (fallback_) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    bool embedded = gtk_status_icon_is_embedded(fallback_);
    G_GNUC_END_IGNORE_DEPRECATIONS
    // A system tray that is there docks the icon in a moment.
    if (embedded)
      now = TrayHost::shown;
    else if (!xembed_tray_present())
      now = TrayHost::none;
  }
  if (now == host_) return;
  host_ = now;
  if (on_host_change_) on_host_change_();
}

void TrayIcon::drop_icon_file() {
  if (!icon_file_) return;
  std::error_code ignored;
  std::filesystem::remove(*icon_file_, ignored);
  icon_file_.reset();
}

Status TrayIcon::set_icon(const std::optional<Image>& icon) {
  if (!icon) {
    app_indicator_set_icon_full(indicator_, "", "");
    drop_icon_file();
    show_in_fallback();
    return {};
  }
  // A new name for every icon: hosts cache icons by name.
  std::filesystem::path file = folder_ / (id_ + "-" + std::to_string(++icon_serial_) + ".png");
  if (auto written = write_png(*icon, file); !written) return written;
  app_indicator_set_icon_full(indicator_, file.c_str(), tooltip_ ? tooltip_->c_str() : "");
  drop_icon_file();
  icon_file_ = file;
  show_in_fallback();
  return {};
}

void TrayIcon::set_tooltip(const std::optional<std::string>& tooltip) {
  tooltip_ = tooltip;
  app_indicator_set_title(indicator_, tooltip ? tooltip->c_str() : "");
  show_in_fallback();
}

void TrayIcon::set_menu(MenuPtr menu, MenuClick on_click) {
  menu_ = std::move(menu);
  on_click_ = std::move(on_click);
  refresh_menu();
}

void TrayIcon::refresh_menu() {
  // The indicator cannot be left without a menu: no menu is an empty one.
  GtkWidget* old = gtk_menu_;
  gtk_menu_ = menu_ ? build_gtk_menu(*menu_, on_click_) : gtk_menu_new();
  g_object_ref_sink(gtk_menu_);
  app_indicator_set_menu(indicator_, GTK_MENU(gtk_menu_));  // drops the old one
  if (old) g_object_unref(old);
}

void TrayIcon::set_visible(bool visible) {
  visible_ = visible;
  app_indicator_set_status(indicator_,
                           visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
  show_in_fallback();
}

}  // namespace shell::gtk
