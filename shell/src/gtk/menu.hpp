#pragma once
// Menus that pages build: a tree of menus, submenus and items, shown through
// GTK menus (the tray's). Clicks go to one handler with the clicked node.
#include <gtk/gtk.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/channel.hpp"
#include "shell/result.hpp"

namespace shell::gtk {

enum class MenuKind { menu, submenu, item, predefined };

// The page-side names: "Menu", "Submenu", "MenuItem", "Predefined".
std::optional<MenuKind> menu_kind(std::string_view name);
std::string_view menu_kind_name(MenuKind kind);

// What a platform-provided item does.
enum class PredefinedAction {
  separator,
  quit,
  close_window,
  minimize,
  cut,
  copy,
  paste,
  select_all
};

struct MenuNode {
  MenuKind kind = MenuKind::item;
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;
  std::optional<Channel> handler;  // items a page created with a callback
  PredefinedAction action = PredefinedAction::separator;
  std::vector<std::shared_ptr<MenuNode>> items;  // menus and submenus
};
using MenuPtr = std::shared_ptr<MenuNode>;

// A made-up id for a node created without one.
std::string new_menu_id();

bool is_container(const MenuNode& node);
// Puts `items` at `position` (0 ... size). A menu only goes at the top of a
// tree, and no container may end up inside itself.
Status insert_items(MenuNode& container, const std::vector<MenuPtr>& items, std::size_t position);
// The removed node, or null when there is nothing at `position`.
MenuPtr remove_at(MenuNode& container, std::size_t position);

// The platform's default menu: an application submenu with Quit, an Edit
// and a Window submenu.
MenuPtr default_menu(std::string_view app_name);

// "CmdOrCtrl+Shift+Q" in GTK's accelerator form ("<Control><Shift>q"), or
// none when it names no key GTK knows.
std::optional<std::string> gtk_accelerator(std::string_view accelerator);

using MenuClick = std::function<void(const MenuPtr&)>;
// A new GtkMenu (floating reference) showing `menu`'s items.
GtkWidget* build_gtk_menu(const MenuNode& menu, const MenuClick& on_click);

}  // namespace shell::gtk
