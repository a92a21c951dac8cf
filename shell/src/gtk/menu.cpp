/*
 * Keeps the menu tree model and turns it into GTK menus. Trees are edited through insert_items and
 * remove_at, which keep items inside containers only and refuse cycles; default_menu builds the
 * starting tree, each node taking an id from one process-wide counter. build_gtk_menu walks a tree
 * into fresh GtkMenu widgets, translating accelerator strings with gtk_accelerator, and ties each
 * clickable leaf's activate signal to the click callback through a weak reference, so a widget
 * that outlives its node ignores clicks.
 */
#include "gtk/menu.hpp"

#include <atomic>

#include "shell/text.hpp"

namespace shell::gtk {

// Maps the wire names of node kinds; an unknown name yields nullopt rather than a default kind.
std::optional<MenuKind> menu_kind(std::string_view name) {
  if (name == "Menu") return MenuKind::menu;
  if (name == "Submenu") return MenuKind::submenu;
  if (name == "MenuItem") return MenuKind::item;
  if (name == "Predefined") return MenuKind::predefined;
  return std::nullopt;
}

std::string_view menu_kind_name(MenuKind kind) {
  switch (kind) {
    case MenuKind::menu:
      return "Menu";
    case MenuKind::submenu:
      return "Submenu";
    case MenuKind::item:
      return "MenuItem";
    case MenuKind::predefined:
      return "Predefined";
  }
  // Reached only for a value outside the enum.
  return "MenuItem";
}

std::string new_menu_id() {
  // Atomic so ids stay unique when made from several threads; the first id is "zf-menu-1".
  static std::atomic<std::uint64_t> next{1};
  return "zf-menu-" + std::to_string(next.fetch_add(1));
}

bool is_container(const MenuNode& node) {
  return node.kind == MenuKind::menu || node.kind == MenuKind::submenu;
}

namespace {

// Depth-first search by address; insert_items uses it to refuse an item whose subtree holds the
// container, which would make the tree a cycle.
bool contains(const MenuNode& tree, const MenuNode* target) {
  if (&tree == target) return true;
  for (const auto& child : tree.items)
    if (contains(*child, target)) return true;
  return false;
}

}  // namespace

Status insert_items(MenuNode& container, const std::vector<MenuPtr>& items, std::size_t position) {
  if (!is_container(container))
    return fail("a " + std::string(menu_kind_name(container.kind)) + " holds no items");
  // position may equal the size, which appends.
  if (position > container.items.size())
    return fail("position " + std::to_string(position) + " is out of range");
  // Every item is checked before any is inserted, so a failing call leaves the container
  // unchanged.
  for (const auto& item : items) {
    if (!item) return fail("a menu item is missing");
    if (item->kind == MenuKind::menu) return fail("a Menu cannot be an item of another menu");
    if (contains(*item, &container)) return fail("a menu cannot contain itself");
  }
  // The pointers are inserted, so the nodes are shared with the caller, not copied.
  container.items.insert(container.items.begin() + static_cast<std::ptrdiff_t>(position),
                         items.begin(), items.end());
  return {};
}

MenuPtr remove_at(MenuNode& container, std::size_t position) {
  // An out-of-range position returns nullptr and changes nothing.
  if (position >= container.items.size()) return nullptr;
  MenuPtr removed = container.items[position];
  container.items.erase(container.items.begin() + static_cast<std::ptrdiff_t>(position));
  return removed;
}

namespace {

MenuPtr node(MenuKind kind, std::string text) {
  auto n = std::make_shared<MenuNode>();
  n->kind = kind;
  n->id = new_menu_id();
  n->text = std::move(text);
  return n;
}

MenuPtr predefined(PredefinedAction action, std::string text) {
  auto n = node(MenuKind::predefined, std::move(text));
  n->action = action;
  return n;
}

}  // namespace

MenuPtr default_menu(std::string_view app_name) {
  auto menu = node(MenuKind::menu, "");
  auto app = node(MenuKind::submenu, std::string(app_name));
  app->items = {predefined(PredefinedAction::quit, "Quit " + std::string(app_name))};
  auto edit = node(MenuKind::submenu, "Edit");
  edit->items = {
      predefined(PredefinedAction::cut, "Cut"), predefined(PredefinedAction::copy, "Copy"),
      predefined(PredefinedAction::paste, "Paste"), predefined(PredefinedAction::separator, ""),
      predefined(PredefinedAction::select_all, "Select All")};
  auto window = node(MenuKind::submenu, "Window");
  window->items = {predefined(PredefinedAction::minimize, "Minimize"),
                   predefined(PredefinedAction::close_window, "Close Window")};
  menu->items = {app, edit, window};
  return menu;
}

std::optional<std::string> gtk_accelerator(std::string_view accelerator) {
  // Split at "+", searching from the second character so that the plus key
  // itself ("Ctrl++") stays a part.
  std::vector<std::string_view> parts;
  // Example: "Ctrl++" finds the "+" at 4, giving "Ctrl" and rest "+"; a search from index 1 of "+"
  // finds nothing, so the last part is "+".
  std::string_view rest = accelerator;
  for (;;) {
    std::size_t plus = rest.find('+', 1);
    if (plus == std::string_view::npos) {
      parts.push_back(rest);
      break;
    }
    parts.push_back(rest.substr(0, plus));
    rest = rest.substr(plus + 1);
  }
  std::string out;
  // Every part but the last is a modifier and an unknown one fails the whole accelerator:
  // "Shift+Alt+F5" gives "<Shift><Alt>" with key "F5", while "Hyper+A" gives nullopt.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string m = ascii_lower(parts[i]);
    if (m == "ctrl" || m == "control" || m == "cmdorctrl" || m == "commandorcontrol")
      out += "<Control>";
    else if (m == "shift")
      out += "<Shift>";
    else if (m == "alt" || m == "option")
      out += "<Alt>";
    else if (m == "super" || m == "cmd" || m == "command" || m == "meta")
      out += "<Super>";
    else
      return std::nullopt;
  }
  std::string_view key = parts.back();
  // A trailing separator, as in "Ctrl+", leaves an empty last part and no key.
  if (key.empty()) return std::nullopt;
  // GTK's key names are case-sensitive ("F5", "Return", "space"): the name
  // as written, else in lower case.
  std::string named = key == "+"        ? std::string("plus")
                      : key.size() == 1 ? ascii_lower(key)
                                        : std::string(key);
  // A single character is lowered first, so "A" becomes "a"; a longer name is tried as written,
  // then lowered. gtk_accelerator_parse leaves keyval 0 when it cannot read the string, which
  // moves on to the next try.
  for (const std::string& name : {named, ascii_lower(named)}) {
    guint keyval = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse((out + name).c_str(), &keyval, &mods);
    if (keyval != 0) return out + name;
  }
  return std::nullopt;
}

namespace {

struct ClickData {
  std::weak_ptr<MenuNode> node;
  MenuClick on_click;
};

// The lock fails once the node has been destroyed, and the click is then dropped.
void on_activate(GtkMenuItem*, gpointer data) {
  auto* click = static_cast<ClickData*>(data);
  if (auto n = click->node.lock()) click->on_click(n);
}

GtkWidget* build_entry(const MenuPtr& entry, const MenuClick& on_click) {
  // Separators get no label, sensitivity or handler.
  if (entry->kind == MenuKind::predefined && entry->action == PredefinedAction::separator)
    return gtk_separator_menu_item_new();
  GtkWidget* widget = gtk_menu_item_new_with_label(entry->text.c_str());
  gtk_widget_set_sensitive(widget, entry->enabled);
  // A submenu gets its nested GtkMenu built recursively and neither an accelerator nor an activate
  // handler.
  if (entry->kind == MenuKind::submenu) {
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), build_gtk_menu(*entry, on_click));
    return widget;
  }
  if (entry->accelerator) {
    if (auto accel = gtk_accelerator(*entry->accelerator)) {
      guint keyval = 0;
      GdkModifierType mods{};
      gtk_accelerator_parse(accel->c_str(), &keyval, &mods);
      // Only shows the key combination in the item's label; an accelerator that does not translate
      // shows none and is otherwise ignored.
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(widget))), keyval, mods);
    }
  }
  // Each item owns a heap ClickData, which the destroy notify frees when the handler is
  // disconnected, so it lives exactly as long as the connection.
  g_signal_connect_data(
      widget, "activate", G_CALLBACK(on_activate), new ClickData{entry, on_click},
      [](gpointer data, GClosure*) { delete static_cast<ClickData*>(data); }, GConnectFlags(0));
  return widget;
}

}  // namespace

GtkWidget* build_gtk_menu(const MenuNode& menu, const MenuClick& on_click) {
  GtkWidget* widget = gtk_menu_new();
  for (const auto& entry : menu.items)
    gtk_menu_shell_append(GTK_MENU_SHELL(widget), build_entry(entry, on_click));
  // Shows every item built above, so the caller only has to show or pop up the menu itself.
  gtk_widget_show_all(widget);
  return widget;
}

}  // namespace shell::gtk
