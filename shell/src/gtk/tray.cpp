#include "gtk/tray.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include <system_error>

#include "gtk/image.hpp"

namespace shell::gtk {

TrayIcon::TrayIcon(std::string id, const std::string& indicator_id,
                   std::filesystem::path icon_folder)
    : id_(std::move(id)), folder_(std::move(icon_folder)) {
  indicator_ =
      app_indicator_new(indicator_id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  refresh_menu();
}

TrayIcon::~TrayIcon() {
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
  g_object_unref(indicator_);
  if (gtk_menu_) g_object_unref(gtk_menu_);
  drop_icon_file();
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
    return {};
  }
  // A new name for every icon: hosts cache icons by name.
  std::filesystem::path file = folder_ / (id_ + "-" + std::to_string(++icon_serial_) + ".png");
  if (auto written = write_png(*icon, file); !written) return written;
  app_indicator_set_icon_full(indicator_, file.c_str(), tooltip_ ? tooltip_->c_str() : "");
  drop_icon_file();
  icon_file_ = file;
  return {};
}

void TrayIcon::set_tooltip(const std::optional<std::string>& tooltip) {
  tooltip_ = tooltip;
  app_indicator_set_title(indicator_, tooltip ? tooltip->c_str() : "");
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
}

}  // namespace shell::gtk
