#pragma once
// The shell's own commands that the GTK backend brings: the resource table
// (`plugin:resources|close`), images, menus, the tray and the application's
// default icon (`plugin:app|default_window_icon`). Every command runs on the
// main thread.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gtk/icon_folder.hpp"
#include "gtk/menu.hpp"
#include "gtk/resources.hpp"
#include "gtk/tray.hpp"
#include "shell/app.hpp"

namespace shell::gtk {

class GtkBackend;

struct Builtins {
  explicit Builtins(GtkBackend& backend) : backend(backend) {}
  ~Builtins();
  Builtins(const Builtins&) = delete;
  Builtins& operator=(const Builtins&) = delete;

  std::shared_ptr<TrayIcon> tray(std::string_view id) const;
  void remove_tray(std::string_view id);
  void clear_trays();
  // Trays show their menus anew after any menu changed.
  void refresh_trays();
  // A click on a menu item: its handler channel, then the app's menu hook;
  // platform items do their own thing.
  void menu_clicked(const MenuPtr& node);
  // The private folder the tray icons' files go to, made on first use.
  Result<std::filesystem::path> icon_folder();
  // Hands the backend what the tray icons' host does now.
  void update_tray_host();

  GtkBackend& backend;
  BackendResources resources;
  std::weak_ptr<detail::AppCore> app;
  std::map<std::string, std::shared_ptr<TrayIcon>, std::less<>> trays;
  std::unique_ptr<IconFolder> icons;
  GdkPixbuf* window_icon = nullptr;
};

// The plugins "resources", "image", "menu", "tray" and "app" over `state`.
std::vector<Plugin> builtin_plugins(const std::shared_ptr<Builtins>& state);

}  // namespace shell::gtk
