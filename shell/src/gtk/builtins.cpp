/*
 * Implements the built-in image, menu, tray and app commands for the GTK backend and keeps their
 * shared state in Builtins. builtin_plugins makes one Plugin each for image, menu, tray and app.
 * Each plugin's invoke drops the part of the command name up to '|' and passes the rest to a table
 * function, which answers through run_sync or returns false for a command it does not know.
 * Created objects are stored in one resource table with the calling page as owner, and the image
 * plugin's closer serves every kind. Menu setup stores the app core that menu_clicked needs, trays
 * are also indexed by id, and the exit run event clears them.
 */
#include "gtk/builtins.hpp"

#include <system_error>

#include "gtk/backend.hpp"
#include "gtk/image.hpp"
#include "shell/base64.hpp"
#include "shell/options.hpp"

namespace shell::gtk {

// ---- state ----

Builtins::~Builtins() {
  // clear_trays forgets each icon's resource entry and drops the icon folder; the window-icon
  // pixbuf is released after.
  clear_trays();
  if (window_icon) g_object_unref(window_icon);
}

std::shared_ptr<TrayIcon> Builtins::tray(std::string_view id) const {
  auto it = trays.find(id);
  return it == trays.end() ? nullptr : it->second;
}

// Unknown ids are ignored. The icon's resource entry is forgotten, the map entry erased, and the
// tray host state recomputed from the icons left.
void Builtins::remove_tray(std::string_view id) {
  auto it = trays.find(id);
  if (it == trays.end()) return;
  resources.forget(it->second);
  trays.erase(it);
  update_tray_host();
}

// Unlike remove_tray, this does not recompute the tray host. Resetting icons means the next
// icon_folder() call creates a new folder.
void Builtins::clear_trays() {
  for (const auto& [id, icon] : trays) resources.forget(icon);
  trays.clear();
  icons.reset();
}

// Reports shown as soon as one icon is shown. Otherwise it reports none only when at least one
// icon exists and all are none, and unknown in every other case; no icons gives unknown, and icons
// {none, unknown} also give unknown.
void Builtins::update_tray_host() {
  bool all_none = !trays.empty();
  for (const auto& [id, icon] : trays) {
    if (icon->host() == TrayHost::shown) {
      backend.set_tray_host(TrayHost::shown);
      return;
    }
    all_none = all_none && icon->host() == TrayHost::none;
  }
  backend.set_tray_host(all_none ? TrayHost::none : TrayHost::unknown);
}

// The edited menu is not tracked, so every tray that has any menu rebuilds it.
void Builtins::refresh_trays() {
  for (const auto& [id, icon] : trays)
    if (icon->menu()) icon->refresh_menu();
}

// Created under the system temporary folder on first use. A failed creation leaves icons null, so
// the next call tries again.
Result<std::filesystem::path> Builtins::icon_folder() {
  if (!icons) {
    auto made = IconFolder::create(g_get_tmp_dir());
    if (!made) return fail(made.error());
    icons = std::move(*made);
  }
  return icons->path();
}

namespace {

// A window whose focus state is unknown (empty optional) is skipped; the first focused open window
// wins.
std::shared_ptr<WebWindow> focused_window(const GtkBackend& backend) {
  for (const auto& w : backend.windows())
    if (auto focused = w->is_focused(); focused && *focused) return w;
  return nullptr;
}

// quit needs no window; every other action needs a focused window and does nothing without one.
// Close and minimize act on the window itself, while cut, copy, paste and select-all become WebKit
// editing commands on its web view.
void run_predefined(GtkBackend& backend, const AppHandle& app, PredefinedAction action) {
  if (action == PredefinedAction::quit) {
    app.exit(0);
    return;
  }
  auto window = focused_window(backend);
  if (!window) return;
  const char* command = nullptr;
  switch (action) {
    case PredefinedAction::close_window:
      (void)window->close();
      return;
    case PredefinedAction::minimize:
      gtk_window_iconify(window->gtk_window());
      return;
    case PredefinedAction::cut:
      command = WEBKIT_EDITING_COMMAND_CUT;
      break;
    case PredefinedAction::copy:
      command = WEBKIT_EDITING_COMMAND_COPY;
      break;
    case PredefinedAction::paste:
      command = WEBKIT_EDITING_COMMAND_PASTE;
      break;
    case PredefinedAction::select_all:
      command = WEBKIT_EDITING_COMMAND_SELECT_ALL;
      break;
    // Separators carry no action; quit has already returned above and appears here only so the
    // switch covers every value.
    case PredefinedAction::separator:
    case PredefinedAction::quit:
      return;
  }
  webkit_web_view_execute_editing_command(window->web_view(), command);
}

}  // namespace

// Does nothing once the app core is gone. A predefined item runs its action; any other item sends
// its id to its handler channel, if it has one, and then raises the app menu event with that id
// whatever the send returned.
void Builtins::menu_clicked(const MenuPtr& node) {
  auto core = app.lock();
  if (!core) return;
  AppHandle handle(core);
  if (node->kind == MenuKind::predefined) {
    run_predefined(backend, handle, node->action);
    return;
  }
  if (node->handler) (void)node->handler->send(Json(node->id));
  handle.menu_event({node->id});
}

// ---- argument helpers ----

namespace {

using Owner = ResourceOwner;

// The calling page's pointer, erased to const void, is the owner key for its resources.
Owner owner_of(const Invoke& call) {
  return std::static_pointer_cast<const void>(call.page());
}

// The answer for a created resource, e.g. {"rid": 3, "id": "file"}.
Json created(std::uint64_t rid, const std::string& id) {
  return {{"rid", rid}, {"id", id}};
}

// An options object read with the wording of these commands' problems;
// `what` names it ("menu item options").
OptionReader options_reader(const Json& value, std::string_view what) {
  return OptionReader(value, "invalid " + std::string(what) + ": ", " must be ");
}

// A node of a different kind than the one asked for counts as not found, and the message names the
// expected kind; with no kind asked for, any menu node matches.
Result<MenuPtr> menu_of(const Builtins& state, const Owner& owner, std::uint64_t rid,
                        std::optional<MenuKind> kind) {
  auto node = state.resources.get_as<MenuNode>(owner, rid);
  if (!node || (kind && node->kind != *kind))
    return fail(std::string(kind ? menu_kind_name(*kind) : "menu") + " resource " +
                std::to_string(rid) + " not found");
  return node;
}

Result<MenuPtr> menu_item_from_options(const Json& options, const std::shared_ptr<Page>& page);

// Item references ({"rid", "kind"}) or inline item options ({"kind": "MenuItem", ...}).
Result<std::vector<MenuPtr>> resolve_items(const Builtins& state, const Owner& owner,
                                           const Json& items, const std::shared_ptr<Page>& page) {
  // Each entry is either a reference with a rid, whose kind must match the stored node, or inline
  // options without a rid, which must be of kind item. One bad entry fails the whole list.
  if (!items.is_array()) return fail("menu items must be an array");
  std::vector<MenuPtr> out;
  for (const Json& item : items) {
    OptionReader o = options_reader(item, "menu item reference");
    auto kind_name = o.text("kind");
    auto rid = o.count("rid");
    if (!o.ok()) return fail(o.error());
    // A missing kind and an unknown kind name both become nullopt and give the same error.
    auto kind = kind_name ? menu_kind(*kind_name) : std::nullopt;
    if (!kind) return fail("invalid menu item reference: unknown `kind`");
    if (!rid) {
      if (*kind != MenuKind::item) return fail("invalid menu item reference: missing `rid`");
      auto inline_item = menu_item_from_options(item, page);
      if (!inline_item) return fail(inline_item.error());
      out.push_back(*inline_item);
      continue;
    }
    auto node = menu_of(state, owner, *rid, kind);
    if (!node) return fail(node.error());
    out.push_back(*node);
  }
  return out;
}

// Every option is read before o.ok() is checked, so read problems are reported ahead of a missing
// text. id defaults to a fresh new_menu_id() and enabled to true.
Result<MenuPtr> menu_item_from_options(const Json& options, const std::shared_ptr<Page>& page) {
  OptionReader o = options_reader(options, "menu item options");
  auto node = std::make_shared<MenuNode>();
  node->kind = MenuKind::item;
  auto id = o.text("id");
  auto text = o.text("text");
  auto enabled = o.flag("enabled");
  node->accelerator = o.text("accelerator");
  node->handler = o.channel("handler", page);
  if (!o.ok()) return fail(o.error());
  if (!text) return fail("invalid menu item options: missing `text`");
  node->id = id ? *id : new_menu_id();
  node->text = *text;
  node->enabled = enabled.value_or(true);
  return node;
}

// Items are resolved and inserted at position 0 only after the container's own options pass. Menus
// may have empty text, but submenus may not.
Result<MenuPtr> menu_from_options(const Builtins& state, const Owner& owner, MenuKind kind,
                                  const Json& options, const std::shared_ptr<Page>& page) {
  if (kind == MenuKind::item) return menu_item_from_options(options, page);
  if (kind == MenuKind::predefined) return fail("predefined menu items come from the platform");
  OptionReader o =
      options_reader(options, kind == MenuKind::menu ? "menu options" : "submenu options");
  auto node = std::make_shared<MenuNode>();
  node->kind = kind;
  auto id = o.text("id");
  auto text = o.text("text");
  auto enabled = o.flag("enabled");
  if (!o.ok()) return fail(o.error());
  if (kind == MenuKind::submenu && !text) return fail("invalid submenu options: missing `text`");
  node->id = id ? *id : new_menu_id();
  node->text = text.value_or("");
  node->enabled = enabled.value_or(true);
  if (const Json* items = o.find("items")) {
    auto resolved = resolve_items(state, owner, *items, page);
    if (!resolved) return fail(resolved.error());
    if (auto done = insert_items(*node, *resolved, 0); !done) return fail(done.error());
  }
  return node;
}

Result<std::shared_ptr<const Image>> image_arg(const Builtins& state, const Invoke& call,
                                               std::uint64_t rid) {
  auto image = state.resources.get_as<const Image>(owner_of(call), rid);
  if (!image) return fail("image resource " + std::to_string(rid) + " not found");
  return image;
}

Result<std::shared_ptr<TrayIcon>> tray_arg(const Builtins& state, const Invoke& call) {
  auto rid = call.arg<std::uint64_t>("rid");
  if (!rid) return fail(rid.error());
  auto icon = state.resources.get_as<TrayIcon>(owner_of(call), *rid);
  if (!icon) return fail("tray icon resource " + std::to_string(*rid) + " not found");
  return icon;
}

// An image by optional id: none when no id was given.
Result<std::optional<Image>> optional_image(const Builtins& state, const Invoke& call,
                                            std::optional<std::uint64_t> rid) {
  // A missing rid is not an error, but a given rid that is not found is; the found image is copied
  // into the optional.
  if (!rid) return std::optional<Image>();
  auto found = image_arg(state, call, *rid);
  if (!found) return fail(found.error());
  return std::optional<Image>(**found);
}

// A menu by optional id: null when no id was given.
Result<MenuPtr> optional_menu(const Builtins& state, const Invoke& call,
                              std::optional<std::uint64_t> rid) {
  // No rid gives an empty MenuPtr, which callers pass on as no menu.
  if (!rid) return MenuPtr();
  return menu_of(state, owner_of(call), *rid, std::nullopt);
}

// A command on the tray icon that `rid` names; the body changes it.
template <class Body>
bool on_tray(Builtins& state, Invoke& call, Body body) {
  // A lookup or body failure becomes the command's failure; success always answers null.
  return run_sync(call, [&](Invoke& c) -> Result<Json> {
    auto tray = tray_arg(state, c);
    if (!tray) return fail(tray.error());
    if (Status done = body(c, **tray); !done) return fail(done.error());
    return Json(nullptr);
  });
}

// Both rid and kind are required, and the node must be of that kind, so asking for a submenu with
// a rid that holds a menu fails as not found.
Result<MenuPtr> container_arg(const Builtins& state, const Invoke& call) {
  auto rid = call.arg<std::uint64_t>("rid");
  if (!rid) return fail(rid.error());
  auto kind_name = call.arg<std::string>("kind");
  if (!kind_name) return fail(kind_name.error());
  auto kind = menu_kind(*kind_name);
  if (!kind) return fail(call.arg_error("kind", "unknown menu kind `" + *kind_name + "`"));
  return menu_of(state, owner_of(call), *rid, *kind);
}

// Gives the node a rid for this owner and returns it in the {rid, kind} shape that resolve_items
// accepts back as a reference.
Json item_ref(Builtins& state, const Owner& owner, const MenuPtr& node) {
  return {{"rid", state.resources.hold(owner, node)},
          {"kind", std::string(menu_kind_name(node->kind))},
          {"id", node->id}};
}

// ---- commands ----

bool close_resource(Builtins& state, const Owner& owner, std::uint64_t rid) {
  // take removes the owner's entry and yields the stored value; false when this owner holds no
  // such rid.
  auto taken = state.resources.take(owner, rid);
  if (!taken) return false;
  // Closing a tray icon's resource removes the icon.
  if (auto* icon = std::get_if<std::shared_ptr<TrayIcon>>(&*taken))
    state.remove_tray((*icon)->id());
  return true;
}

// new decodes base64 RGBA pixels of the given width and height, and from_bytes decodes an encoded
// image file; both answer only the new rid. rgba answers the pixels as base64, and size answers
// width and height.
bool image_command(Builtins& state, std::string_view command, Invoke& call) {
  if (command == "new") {
    return run_sync(call, [&](Invoke& c) -> Result<Json> {
      auto rgba = c.arg<std::string>("rgba");
      if (!rgba) return fail(rgba.error());
      auto width = c.arg<std::uint32_t>("width");
      if (!width) return fail(width.error());
      auto height = c.arg<std::uint32_t>("height");
      if (!height) return fail(height.error());
      auto bytes = decode_base64(*rgba);
      if (!bytes) return fail(c.arg_error("rgba", bytes.error()));
      auto image = image_from_rgba(std::move(*bytes), *width, *height);
      if (!image) return fail(image.error());
      return Json(
          state.resources.add(owner_of(c), std::make_shared<const Image>(std::move(*image))));
    });
  }
  if (command == "from_bytes") {
    return run_sync(call, [&](Invoke& c) -> Result<Json> {
      auto text = c.arg<std::string>("bytes");
      if (!text) return fail(text.error());
      auto bytes = decode_base64(*text);
      if (!bytes) return fail(c.arg_error("bytes", bytes.error()));
      auto image = image_from_file_bytes(*bytes);
      if (!image) return fail(image.error());
      return Json(
          state.resources.add(owner_of(c), std::make_shared<const Image>(std::move(*image))));
    });
  }
  if (command == "rgba" || command == "size") {
    bool pixels = command == "rgba";
    return run_sync(call, [&state, pixels](Invoke& c) -> Result<Json> {
      auto rid = c.arg<std::uint64_t>("rid");
      if (!rid) return fail(rid.error());
      auto image = image_arg(state, c, *rid);
      if (!image) return fail(image.error());
      if (pixels) return Json(encode_base64((*image)->rgba));
      return Json{{"width", (*image)->width}, {"height", (*image)->height}};
    });
  }
  return false;
}

bool menu_command(Builtins& state, std::string_view command, Invoke& call) {
  if (command == "new") {
    return run_sync(call, [&](Invoke& c) -> Result<Json> {
      auto kind_name = c.arg<std::string>("kind");
      if (!kind_name) return fail(kind_name.error());
      auto kind = menu_kind(*kind_name);
      // predefined gets the same unknown-kind error, so pages cannot create predefined items.
      // Missing options count as an empty object.
      if (!kind || *kind == MenuKind::predefined)
        return fail(c.arg_error("kind", "unknown menu kind `" + *kind_name + "`"));
      auto options = c.optional_arg<Json>("options");
      if (!options) return fail(options.error());
      auto node =
          menu_from_options(state, owner_of(c), *kind, options->value_or(Json::object()), c.page());
      if (!node) return fail(node.error());
      return created(state.resources.add(owner_of(c), *node), (*node)->id);
    });
  }
  if (command == "create_default") {
    return run_sync(call, [&](Invoke& c) -> Result<Json> {
      auto menu = default_menu(c.app().context().product_name);
      return created(state.resources.add(owner_of(c), menu), menu->id);
    });
  }
  if (command == "items") {
    return run_sync(call, [&](Invoke& c) -> Result<Json> {
      auto container = container_arg(state, c);
      if (!container) return fail(container.error());
      Json list = Json::array();
      for (const auto& item : (*container)->items)
        list.push_back(item_ref(state, owner_of(c), item));
      return list;
    });
  }
  if (command == "remove_at") {
    return run_sync(call, [&](Invoke& c) -> Result<Json> {
      auto container = container_arg(state, c);
      if (!container) return fail(container.error());
      auto position = c.arg<std::size_t>("position");
      if (!position) return fail(position.error());
      // When remove_at yields no node, the command answers null and leaves the trays alone;
      // otherwise the removed item comes back as a reference.
      auto removed = remove_at(**container, *position);
      if (!removed) return Json(nullptr);
      state.refresh_trays();
      return item_ref(state, owner_of(c), removed);
    });
  }
  if (command == "insert" || command == "append") {
    bool append = command == "append";
    return run_sync(call, [&state, append](Invoke& c) -> Result<Json> {
      auto container = container_arg(state, c);
      if (!container) return fail(container.error());
      auto items = c.arg<Json>("items");
      if (!items) return fail(items.error());
      // append uses the current end, so a container of 3 items inserts at 3; insert reads the
      // position from the call.
      std::size_t position = (*container)->items.size();
      if (!append) {
        auto at = c.arg<std::size_t>("position");
        if (!at) return fail(at.error());
        position = *at;
      }
      auto resolved = resolve_items(state, owner_of(c), *items, c.page());
      if (!resolved) return fail(resolved.error());
      if (auto done = insert_items(**container, *resolved, position); !done)
        return fail(done.error());
      // Trays rebuild after each successful change because any of them may show this menu.
      state.refresh_trays();
      return Json(nullptr);
    });
  }
  // Claimed here so that it fails with a clear message instead of being left unknown.
  if (command == "set_as_app_menu") {
    return run_sync(call,
                    [](Invoke&) -> Result<Json> { return fail("not supported on this platform"); });
  }
  return false;
}

bool tray_command(Builtins& state, std::string_view command, Invoke& call) {
  // Shared by new and set_menu, so both route tray menu clicks to menu_clicked.
  auto clicks = [&state](const MenuPtr& n) { state.menu_clicked(n); };
  if (command == "get_by_id") {
    return run_sync(call, [&](Invoke& c) -> Result<Json> {
      auto id = c.arg<std::string>("id");
      if (!id) return fail(id.error());
      auto icon = state.tray(*id);
      if (!icon) return Json(nullptr);
      // hold gives this page a rid even for an icon that another page created.
      return Json(state.resources.hold(owner_of(c), icon));
    });
  }
  if (command == "new") {
    return run_sync(call, [&](Invoke& c) -> Result<Json> {
      auto options = c.arg<Json>("options");
      if (!options) return fail(options.error());
      OptionReader o = options_reader(*options, "tray icon options");
      auto id = o.text("id");
      auto icon_rid = o.count("icon");
      auto tooltip = o.text("tooltip");
      auto menu_rid = o.count("menu");
      (void)o.flag("showMenuOnLeftClick");  // AppIndicator always shows the menu
      // AppIndicator reports no clicks: the handler is checked, never sent to.
      (void)o.channel("handler", c.page());
      if (!o.ok()) return fail(o.error());
      // Ids must be unique among current trays; without an id, a fresh one comes from new_menu_id.
      // The image, menu and folder are resolved, and the icon set, before the tray is indexed, so
      // a failure leaves no tray registered.
      std::string tray_id = id ? *id : new_menu_id();
      if (state.tray(tray_id)) return fail("a tray icon with id `" + tray_id + "` already exists");
      auto image = optional_image(state, c, icon_rid);
      if (!image) return fail(image.error());
      auto menu = optional_menu(state, c, menu_rid);
      if (!menu) return fail(menu.error());
      auto folder = state.icon_folder();
      if (!folder) return fail(folder.error());
      // The second argument joins the app identifier and the tray id with a dash; e.g. identifier
      // app and tray id main give app-main.
      auto tray = std::make_shared<TrayIcon>(tray_id, c.app().context().identifier + "-" + tray_id,
                                             *folder);
      tray->set_tooltip(tooltip);
      if (*image)
        if (auto done = tray->set_icon(*image); !done) return fail(done.error());
      if (*menu) tray->set_menu(*menu, clicks);
      // Host changes reported by the icon recompute the shared tray host state.
      tray->on_host_change([&state] { state.update_tray_host(); });
      // Indexed before update_tray_host, so the new icon is counted.
      state.trays.emplace(tray_id, tray);
      state.update_tray_host();
      return created(state.resources.add(owner_of(c), tray), tray_id);
    });
  }
  if (command == "remove_by_id") {
    return run_sync(call, [&](Invoke& c) -> Result<Json> {
      auto id = c.arg<std::string>("id");
      if (!id) return fail(id.error());
      // Removing an unknown id also succeeds and answers null.
      state.remove_tray(*id);
      return Json(nullptr);
    });
  }
  if (command == "set_icon") {
    return on_tray(state, call, [&](Invoke& c, TrayIcon& tray) -> Status {
      // A missing icon argument becomes nullopt through optional_image, and that is passed on to
      // set_icon.
      auto rid = c.optional_arg<std::uint64_t>("icon");
      if (!rid) return fail(rid.error());
      auto image = optional_image(state, c, *rid);
      if (!image) return fail(image.error());
      return tray.set_icon(*image);
    });
  }
  if (command == "set_tooltip") {
    return on_tray(state, call, [](Invoke& c, TrayIcon& tray) -> Status {
      auto tooltip = c.optional_arg<std::string>("tooltip");
      if (!tooltip) return fail(tooltip.error());
      tray.set_tooltip(*tooltip);
      return {};
    });
  }
  if (command == "set_menu") {
    return on_tray(state, call, [&](Invoke& c, TrayIcon& tray) -> Status {
      auto rid = c.optional_arg<std::uint64_t>("menu");
      if (!rid) return fail(rid.error());
      auto menu = optional_menu(state, c, *rid);
      if (!menu) return fail(menu.error());
      tray.set_menu(*menu, clicks);
      return {};
    });
  }
  if (command == "set_visible") {
    return on_tray(state, call, [](Invoke& c, TrayIcon& tray) -> Status {
      auto visible = c.arg<bool>("visible");
      if (!visible) return fail(visible.error());
      tray.set_visible(*visible);
      return {};
    });
  }
  return false;
}

bool app_command(Builtins& state, std::string_view command, Invoke& call) {
  // This table has only one command; any other name is left unclaimed.
  if (command != "default_window_icon") return false;
  return run_sync(call, [&](Invoke& c) -> Result<Json> {
    const auto& icon = c.app().context().default_window_icon;
    if (!icon) return Json(nullptr);
    // Each call registers a new copy of the default icon for the page.
    return Json(state.resources.add(owner_of(c), std::make_shared<const Image>(*icon)));
  });
}

// The part after '|' selects the command, e.g. "tray|new" gives "new". A name without '|' gives an
// empty view, which no table matches.
std::string_view command_of(const Invoke& call) {
  std::string_view name = call.command();
  auto bar = name.find('|');
  return bar == std::string_view::npos ? std::string_view() : name.substr(bar + 1);
}

using CommandTable = bool (*)(Builtins&, std::string_view, Invoke&);

// The invoke closure holds state by shared_ptr, so Builtins lives at least as long as this
// closure.
Plugin plugin(const std::shared_ptr<Builtins>& state, std::string name, CommandTable table) {
  Plugin p;
  p.name = std::move(name);
  p.invoke = [state, table](Invoke& call) { return table(*state, command_of(call), call); };
  return p;
}

}  // namespace

std::vector<Plugin> builtin_plugins(const std::shared_ptr<Builtins>& state) {
  std::vector<Plugin> all;
  // Images, menus and tray icons share one table; one closer serves them.
  Plugin image = plugin(state, "image", image_command);
  image.close_resource = [state](const Owner& owner, std::uint64_t rid) {
    return close_resource(*state, owner, rid);
  };
  all.push_back(std::move(image));
  Plugin menu = plugin(state, "menu", menu_command);
  // menu_clicked ignores clicks until the core stored here is set, and again once it has gone.
  menu.setup = [state](AppHandle& app) -> Status {
    state->app = app.core();
    return {};
  };
  all.push_back(std::move(menu));
  Plugin tray = plugin(state, "tray", tray_command);
  tray.on_run_event = [state](AppHandle&, const RunEvent& event) {
    // Only the exit event is handled: the tray icons are cleared as the app ends.
    if (event.kind == RunEvent::Kind::exit) state->clear_trays();
  };
  all.push_back(std::move(tray));
  Plugin app = plugin(state, "app", app_command);
  // The default icon becomes a pixbuf once, and that same pixbuf is set on every window. Windows
  // not made by this backend, windows without a GTK window, and apps without a default icon are
  // skipped.
  app.on_window_ready = [state](AppHandle& handle, const std::shared_ptr<Window>& window) {
    const auto& icon = handle.context().default_window_icon;
    auto gtk_window = std::dynamic_pointer_cast<WebWindow>(window);
    if (!icon || !gtk_window || !gtk_window->gtk_window()) return;
    if (!state->window_icon) state->window_icon = to_pixbuf(*icon);
    gtk_window_set_icon(gtk_window->gtk_window(), state->window_icon);
  };
  all.push_back(std::move(app));
  return all;
}

}  // namespace shell::gtk
