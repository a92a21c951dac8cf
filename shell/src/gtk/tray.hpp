#pragma once
// A tray icon through libayatana-appindicator3: the icon goes to the host as
// a PNG file, the tooltip as the indicator's title, the menu as a GtkMenu.
// AppIndicator reports no clicks. Without a StatusNotifier host it falls
// back to an XEmbed icon, which only a system tray shows; host() tells
// whether anything does.
#include <gtk/gtk.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "gtk/menu.hpp"
#include "shell/app.hpp"

struct _AppIndicator;

namespace shell::gtk {

class TrayIcon {
 public:
  // `icon_folder` must exist; the icon's files are written there.
  TrayIcon(std::string id, const std::string& indicator_id, std::filesystem::path icon_folder);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  const std::string& id() const { return id_; }
  Status set_icon(const std::optional<Image>& icon);
  void set_tooltip(const std::optional<std::string>& tooltip);
  void set_menu(MenuPtr menu, MenuClick on_click);
  // Rebuilds the GtkMenu after the menu's items changed.
  void refresh_menu();
  void set_visible(bool visible);

  const MenuPtr& menu() const { return menu_; }
  GtkMenu* gtk_menu() const { return gtk_menu_ ? GTK_MENU(gtk_menu_) : nullptr; }
  const std::optional<std::string>& tooltip() const { return tooltip_; }
  bool visible() const { return visible_; }
  const std::optional<std::filesystem::path>& icon_file() const { return icon_file_; }

  TrayHost host() const { return host_; }
  // Runs on the main thread after host() changed.
  void on_host_change(std::function<void()> callback) { on_host_change_ = std::move(callback); }

  // From the indicator: the StatusNotifier host took the icon or let it go,
  // and the XEmbed stand-in it made (null when it dropped it).
  void registered(bool yes);
  void fell_back(GtkStatusIcon* icon);
  void update_host();

 private:
  void drop_icon_file();
  // The XEmbed stand-in shows what the indicator holds.
  void show_in_fallback();
  void pop_up_menu(GtkStatusIcon* icon, unsigned button, std::uint32_t time);

  std::string id_;
  std::filesystem::path folder_;
  _AppIndicator* indicator_ = nullptr;
  MenuPtr menu_;
  MenuClick on_click_;
  GtkWidget* gtk_menu_ = nullptr;
  std::optional<std::string> tooltip_;
  std::optional<std::filesystem::path> icon_file_;
  unsigned icon_serial_ = 0;
  bool visible_ = true;
  bool registered_ = false;
  GtkStatusIcon* fallback_ = nullptr;
  TrayHost host_ = TrayHost::unknown;
  std::function<void()> on_host_change_;
};

}  // namespace shell::gtk
