// Images, menus and the tray: the pieces on their own, then the commands as
// pages call them, with the tray seen through its menu (no tray host here).
#include <filesystem>
#include <vector>

#include "gtk/image.hpp"
#include "gtk/menu.hpp"
#include "gtk/tray.hpp"
#include "gtk_fixture.hpp"
#include "shell/base64.hpp"

namespace gtk_test {
namespace {

using namespace shell::gtk;

// Copies text into a byte vector for the image decoders.
std::vector<std::uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// Fills w × h pixels with four bytes each, derived from the pixel index and wrapped by the 8-bit
// casts. Pixel 40, for example, gives 24, 215, 40 and alpha 128. Alpha alternates between 128 and
// 255, so the round trip is checked on both translucent and opaque pixels.
shell::Image checker(std::uint32_t w, std::uint32_t h) {
  shell::Image image{w, h, {}};
  for (std::uint32_t i = 0; i < w * h; ++i)
    for (std::uint8_t b : {std::uint8_t(i * 7), std::uint8_t(255 - i), std::uint8_t(i),
                           std::uint8_t(i % 2 ? 255 : 128)})
      image.rgba.push_back(b);
  return image;
}

// Encodes the image in format via to_pixbuf and gdk-pixbuf. The buffer is freed and the pixbuf
// unreferenced after copying, and a save failure is recorded without stopping the test.
std::vector<std::uint8_t> encoded(const shell::Image& image, const char* format) {
  GdkPixbuf* pixbuf = to_pixbuf(image);
  gchar* buffer = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, format, nullptr, nullptr));
  std::vector<std::uint8_t> out(buffer, buffer + size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

TEST(Images, DecodePngAndIcoToTheSamePixels) {
  shell::Image image = checker(16, 16);
  for (const char* format : {"png", "ico"}) {
    // PNG and ICO must both decode to exactly the original RGBA bytes, alpha included.
    auto decoded = image_from_file_bytes(encoded(image, format));
    ASSERT_TRUE(decoded) << format << ": " << decoded.error();
    EXPECT_EQ(decoded->width, 16u) << format;
    EXPECT_EQ(decoded->height, 16u) << format;
    EXPECT_EQ(decoded->rgba, image.rgba) << format;
  }
  // Undecodable data yields an error whose text starts with the fixed prefix, followed by the
  // decoder's own message.
  auto junk = image_from_file_bytes(bytes("not an image"));
  ASSERT_FALSE(junk);
  EXPECT_TRUE(junk.error().starts_with("failed to decode the image: ")) << junk.error();
}

// A 2 × 3 image needs 2 × 3 × 4 = 24 bytes, so 23 are refused with that arithmetic in the message.
// A 0 × 0 image is refused even though its empty data fits.
TEST(Images, RgbaMustFitTheSize) {
  EXPECT_TRUE(image_from_rgba(std::vector<std::uint8_t>(2 * 3 * 4), 2, 3));
  auto short_data = image_from_rgba(std::vector<std::uint8_t>(23), 2, 3);
  ASSERT_FALSE(short_data);
  EXPECT_EQ(short_data.error(), "the RGBA data holds 23 bytes, not 2 x 3 x 4");
  EXPECT_FALSE(image_from_rgba({}, 0, 0));
}

// Makes a node of the given kind whose text is its id, so labels can be checked against ids.
MenuPtr item(std::string id, MenuKind kind = MenuKind::item) {
  auto n = std::make_shared<MenuNode>();
  n->kind = kind;
  n->id = std::move(id);
  n->text = n->id;
  return n;
}

TEST(MenuModel, InsertKeepsTreesSound) {
  auto menu = item("menu", MenuKind::menu);
  auto sub = item("sub", MenuKind::submenu);
  auto a = item("a");
  auto b = item("b");
  // Inserting b at position 1 between a and sub checks that insertion shifts later items rather
  // than replacing them.
  ASSERT_TRUE(insert_items(*menu, {a, sub}, 0));
  ASSERT_TRUE(insert_items(*menu, {b}, 1));
  ASSERT_EQ(menu->items, (std::vector<MenuPtr>{a, b, sub}));
  struct Case {
    MenuNode& into;
    std::vector<MenuPtr> items;
    std::size_t position;
    const char* error;
  } refused[] = {
      {*menu, {a}, 4, "position 4 is out of range"},
      {*sub, {menu}, 0, "a Menu cannot be an item of another menu"},
      {*sub, {sub}, 0, "a menu cannot contain itself"},
      {*a, {b}, 0, "a MenuItem holds no items"},
  };
  // Each refused insert must fail with its exact message: position 4 past three items, a Menu
  // nested inside another menu, a menu containing itself, and items added to a MenuItem.
  for (const Case& c : refused) {
    auto done = insert_items(c.into, c.items, c.position);
    ASSERT_FALSE(done) << c.error;
    EXPECT_EQ(done.error(), c.error);
  }
  ASSERT_TRUE(insert_items(*sub, {item("c")}, 0));
  // Once sub sits inside outer, inserting outer into sub would make sub contain itself indirectly,
  // and that is refused with the same message.
  auto outer = item("outer", MenuKind::submenu);
  ASSERT_TRUE(insert_items(*outer, {sub}, 0));
  EXPECT_EQ(insert_items(*sub, {outer}, 0).error(), "a menu cannot contain itself");
  // remove_at returns the removed node. An index equal to the size (2 of 2) returns nullptr and
  // changes nothing.
  EXPECT_EQ(remove_at(*menu, 1), b);
  EXPECT_EQ(remove_at(*menu, 2), nullptr);
  EXPECT_EQ(menu->items, (std::vector<MenuPtr>{a, sub}));
}

// CmdOrCtrl and Ctrl both become <Control>. Letter keys are lowercased, and a '+' key after the
// separator becomes "plus". Unknown modifiers, unknown keys and empty text give nullopt.
TEST(MenuModel, AcceleratorsInGtkForm) {
  struct Case {
    const char* given;
    std::optional<std::string> gtk;
  } cases[] = {{"CmdOrCtrl+Q", "<Control>q"},
               {"Ctrl+Shift+R", "<Control><Shift>r"},
               {"Alt+F5", "<Alt>F5"},
               {"Super+Space", "<Super>space"},
               {"Ctrl++", "<Control>plus"},
               {"Hyper+Q", std::nullopt},
               {"Ctrl+NoSuchKey", std::nullopt},
               {"", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(gtk_accelerator(c.given), c.gtk) << c.given;
}

// Returns each child's label in order, with "---" for separators and "" for items without a label.
std::vector<std::string> labels(GtkMenu* menu) {
  std::vector<std::string> out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* l = children; l; l = l->next) {
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(l->data));
    out.push_back(GTK_IS_SEPARATOR_MENU_ITEM(l->data) ? "---" : label ? label : "");
  }
  g_list_free(children);
  return out;
}

// The widget pointer stays usable after g_list_free, because that call frees only the list nodes.
GtkMenuItem* nth_item(GtkMenu* menu, unsigned n) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  auto* found = GTK_MENU_ITEM(g_list_nth_data(children, n));
  g_list_free(children);
  return found;
}

// Records a failure unless the reply holds "ok", then returns its value, or null JSON when it is
// absent.
Json ok(const Json& reply) {
  EXPECT_TRUE(reply.contains("ok")) << reply;
  return reply.value("ok", Json());
}

TEST(GtkTray, BuiltFromPageCommandsAndClickedThroughItsMenu) {
  ZF_NEED_DISPLAY();
  std::vector<std::string> clicks;
  shell::Builder builder;
  builder.on_menu_event(
      [&](shell::AppHandle&, const shell::MenuEvent& e) { clicks.push_back(e.id); });
  GtkApp app(std::move(builder));
  ASSERT_TRUE(app.ready());

  shell::Image pixels = checker(2, 2);
  // The image is created from Base64 RGBA. Its resource id is then used to read back its size and
  // the same Base64 pixels.
  Json image =
      ok(app.call("main", "plugin:image|new",
                  {{"rgba", shell::encode_base64(pixels.rgba)}, {"width", 2}, {"height", 2}}));
  EXPECT_EQ(ok(app.call("main", "plugin:image|size", {{"rid", image}})),
            Json({{"width", 2}, {"height", 2}}));
  EXPECT_EQ(ok(app.call("main", "plugin:image|rgba", {{"rid", image}})),
            Json(shell::encode_base64(pixels.rgba)));
  // Channel 9 is the item's handler. Later it must receive the item's id when the item is clicked.
  Json show = ok(app.call(
      "main", "plugin:menu|new",
      {{"kind", "MenuItem"},
       {"options", {{"id", "show"}, {"text", "Show"}, {"handler", {{"__channel__", 9}}}}}}));
  EXPECT_EQ(show["id"], "show");
  // One item by reference, one inline.
  Json menu_items = Json::array(
      {Json{{"rid", show["rid"]}, {"kind", "MenuItem"}},
       Json{{"kind", "MenuItem"}, {"id", "quit"}, {"text", "Quit"}, {"accelerator", nullptr}}});
  Json menu = ok(app.call("main", "plugin:menu|new",
                          {{"kind", "Menu"}, {"options", {{"items", menu_items}}}}));
  // Looking up a tray id that does not exist yet succeeds with null rather than an error.
  EXPECT_EQ(ok(app.call("main", "plugin:tray|get_by_id", {{"id", "main"}})), Json(nullptr));
  Json tray = ok(app.call("main", "plugin:tray|new",
                          {{"options",
                            {{"id", "main"},
                             {"icon", image},
                             {"tooltip", "Zelto Finder"},
                             {"menu", menu["rid"]},
                             {"showMenuOnLeftClick", false},
                             {"handler", {{"__channel__", 10}}}}}}));
  EXPECT_EQ(tray["id"], "main");
  EXPECT_EQ(ok(app.call("main", "plugin:tray|get_by_id", {{"id", "main"}})), tray["rid"]);
  // A second tray with the same id is refused.
  EXPECT_EQ(app.call("main", "plugin:tray|new", {{"options", {{"id", "main"}}}}),
            Json({{"err", "a tray icon with id `main` already exists"}}));

  // The tray object the backend holds shows the tooltip. Its icon is written to a file whose
  // decoded pixels must equal the original image.
  auto icon = app.backend->builtins()->tray("main");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->tooltip(), "Zelto Finder");
  ASSERT_TRUE(icon->icon_file());
  auto written = icon->icon_file()->string();
  gchar* contents = nullptr;
  gsize length = 0;
  ASSERT_TRUE(g_file_get_contents(written.c_str(), &contents, &length, nullptr));
  auto decoded =
      image_from_file_bytes(std::span(reinterpret_cast<const std::uint8_t*>(contents), length));
  g_free(contents);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->rgba, pixels.rgba);

  // Clicking through the GTK menu reports both ids through on_menu_event, but only "show" has a
  // handler channel, so channel 9 gets a single message.
  ASSERT_EQ(labels(icon->gtk_menu()), (std::vector<std::string>{"Show", "Quit"}));
  gtk_menu_item_activate(nth_item(icon->gtk_menu(), 0));
  gtk_menu_item_activate(nth_item(icon->gtk_menu(), 1));
  ASSERT_TRUE(app.run_until([&] { return clicks.size() == 2; }));
  EXPECT_EQ(clicks, (std::vector<std::string>{"show", "quit"}));
  EXPECT_TRUE(app.run_until([&] {
    return app.js("main", "return window.received[9]") == Json({{0, "show"}});
  }));

  // The tray shows later changes of its menu.
  ok(app.call("main", "plugin:menu|append",
              {{"rid", menu["rid"]},
               {"kind", "Menu"},
               {"items", {{{"kind", "MenuItem"}, {"text", "Later"}, {"enabled", false}}}}}));
  // An item appended to the Menu resource later appears in the tray's GTK menu. Because the item
  // was created with enabled false, its widget is insensitive.
  EXPECT_EQ(labels(icon->gtk_menu()), (std::vector<std::string>{"Show", "Quit", "Later"}));
  EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(nth_item(icon->gtk_menu(), 2))));

  // Without a menu the indicator keeps an empty one; without an icon its file goes.
  ok(app.call("main", "plugin:tray|set_menu", {{"rid", tray["rid"]}, {"menu", nullptr}}));
  // Setting the menu to null leaves the tray with an empty GTK menu.
  EXPECT_TRUE(labels(icon->gtk_menu()).empty());
  // Clearing the icon drops the icon file and deletes it from disk.
  ok(app.call("main", "plugin:tray|set_icon", {{"rid", tray["rid"]}, {"icon", nullptr}}));
  EXPECT_FALSE(icon->icon_file());
  EXPECT_FALSE(std::filesystem::exists(written));
  // Setting the icon again writes a new file. written is refreshed so the final check looks at
  // that file.
  ok(app.call("main", "plugin:tray|set_icon", {{"rid", tray["rid"]}, {"icon", image}}));
  ASSERT_TRUE(icon->icon_file());
  written = icon->icon_file()->string();
  // An unknown menu resource is refused, naming the resource id.
  EXPECT_EQ(app.call("main", "plugin:tray|set_menu", {{"rid", tray["rid"]}, {"menu", 999}}),
            Json({{"err", "menu resource 999 not found"}}));
  ok(app.call("main", "plugin:tray|set_tooltip", {{"rid", tray["rid"]}, {"tooltip", nullptr}}));
  EXPECT_EQ(icon->tooltip(), std::nullopt);
  ok(app.call("main", "plugin:tray|set_visible", {{"rid", tray["rid"]}, {"visible", false}}));
  EXPECT_FALSE(icon->visible());
  // After removal the backend no longer finds the tray. The icon file is checked only once the
  // test's own reference has been dropped.
  ok(app.call("main", "plugin:tray|remove_by_id", {{"id", "main"}}));
  EXPECT_EQ(app.backend->builtins()->tray("main"), nullptr);
  icon.reset();
  EXPECT_FALSE(std::filesystem::exists(written));
  // The tray's resource id is invalid after removal.
  EXPECT_EQ(app.call("main", "plugin:tray|set_visible", {{"rid", tray["rid"]}, {"visible", true}}),
            Json({{"err", "tray icon resource " + tray["rid"].dump() + " not found"}}));
}

TEST(GtkTray, WithoutANotificationAreaNothingShowsItAndTheAppHearsOnce) {
  ZF_NEED_DISPLAY();
  // No StatusNotifier host and no system tray on this display: the icon falls
  // back to XEmbed, which nothing docks.
  GtkApp app;
  // tray_host starts as unknown. Creating trays with no host turns it into none, and the event
  // fires once even though two trays were made.
  ASSERT_TRUE(app.ready());
  std::vector<Json> heard;
  app.handle().events().listen(std::string(shell::kTrayHostEvent),
                               [&](const shell::Event& e) { heard.push_back(e.payload); });
  EXPECT_EQ(app.handle().tray_host(), shell::TrayHost::unknown);
  ok(app.call("main", "plugin:tray|new", {{"options", {{"id", "main"}, {"tooltip", "T"}}}}));
  ok(app.call("main", "plugin:tray|new", {{"options", {{"id", "other"}}}}));
  ASSERT_TRUE(app.run_until([&] { return app.handle().tray_host() == shell::TrayHost::none; }));
  // Waits a further 300 ms so that a late duplicate event would be caught.
  app.run_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(heard, std::vector<Json>{"none"});
  ok(app.call("main", "plugin:tray|remove_by_id", {{"id", "main"}}));
  // Removing one tray keeps none. Removing the last tray goes back to unknown and emits "unknown".
  EXPECT_EQ(app.handle().tray_host(), shell::TrayHost::none);
  ok(app.call("main", "plugin:tray|remove_by_id", {{"id", "other"}}));
  EXPECT_EQ(app.handle().tray_host(), shell::TrayHost::unknown);
  EXPECT_EQ(heard, (std::vector<Json>{"none", "unknown"}));
}

TEST(GtkMenu, TheDefaultMenuEditedAsTheFrontEndDoesOnMacos) {
  ZF_NEED_DISPLAY();
  GtkApp app;
  ASSERT_TRUE(app.ready());
  // The default menu's first item is a Submenu, and asking for items again returns the same
  // resource id for it.
  Json menu = ok(app.call("main", "plugin:menu|create_default"));
  Json items = ok(app.call("main", "plugin:menu|items", {{"rid", menu["rid"]}, {"kind", "Menu"}}));
  ASSERT_GE(items.size(), 1u);
  Json app_menu = items[0];
  EXPECT_EQ(app_menu["kind"], "Submenu");
  // The same item keeps its id for the same page.
  EXPECT_EQ(
      ok(app.call("main", "plugin:menu|items", {{"rid", menu["rid"]}, {"kind", "Menu"}}))[0]["rid"],
      app_menu["rid"]);
  // Removing position 0 returns a Predefined item. After three inserts the submenu holds exactly
  // those three, so the removed item was its only one.
  Json removed = ok(app.call("main", "plugin:menu|remove_at",
                             {{"rid", app_menu["rid"]}, {"kind", "Submenu"}, {"position", 0}}));
  EXPECT_EQ(removed["kind"], "Predefined");
  std::vector<Json> added;
  for (const char* id : {"about", "check-for-update", "scan"}) {
    Json created = ok(app.call("main", "plugin:menu|new",
                               {{"kind", "MenuItem"}, {"options", {{"id", id}, {"text", id}}}}));
    added.push_back({{"rid", created["rid"]}, {"kind", "MenuItem"}});
  }
  for (std::size_t i = 0; i < added.size(); ++i)
    ok(app.call(
        "main", "plugin:menu|insert",
        {{"rid", app_menu["rid"]}, {"kind", "Submenu"}, {"items", {added[i]}}, {"position", i}}));
  Json now =
      ok(app.call("main", "plugin:menu|items", {{"rid", app_menu["rid"]}, {"kind", "Submenu"}}));
  std::vector<std::string> ids;
  for (const Json& i : now) ids.push_back(i["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"about", "check-for-update", "scan"}));
  // Setting an app menu is refused on this platform.
  EXPECT_EQ(app.call("main", "plugin:menu|set_as_app_menu", {{"rid", menu["rid"]}}),
            Json({{"err", "not supported on this platform"}}));
  // A menu resource is the page's own and is gone once closed.
  EXPECT_EQ(app.call("main", "plugin:menu|items", {{"rid", menu["rid"]}, {"kind", "Submenu"}}),
            Json({{"err", "Submenu resource " + menu["rid"].dump() + " not found"}}));
  ok(app.call("main", "plugin:resources|close", {{"rid", menu["rid"]}}));
  EXPECT_EQ(app.call("main", "plugin:menu|items", {{"rid", menu["rid"]}, {"kind", "Menu"}}),
            Json({{"err", "Menu resource " + menu["rid"].dump() + " not found"}}));
}

TEST(GtkMenu, OptionProblemsNameTheKeyAndTheFirstOneWins) {
  ZF_NEED_DISPLAY();
  GtkApp app;
  ASSERT_TRUE(app.ready());
  // Wraps options with a kind, in the shape menu|new expects.
  auto menu_new = [](const char* kind, Json options) {
    return Json{{"kind", kind}, {"options", std::move(options)}};
  };
  // A channel object with any key besides "__channel__" is not accepted as a channel.
  Json extra_channel_key = {{"__channel__", 1}, {"x", 1}};
  struct Case {
    const char* command;
    Json args;
    std::string error;
  } cases[] = {
      {"plugin:menu|new", menu_new("MenuItem", {{"text", 5}}),
       "invalid menu item options: `text` must be a string"},
      {"plugin:menu|new", menu_new("MenuItem", {{"id", 1}, {"text", 2}}),
       "invalid menu item options: `id` must be a string"},
      {"plugin:menu|new", menu_new("MenuItem", {{"text", "a"}, {"enabled", "yes"}}),
       "invalid menu item options: `enabled` must be a boolean"},
      {"plugin:menu|new", menu_new("MenuItem", {{"text", "a"}, {"handler", extra_channel_key}}),
       "invalid menu item options: `handler` must be a channel"},
      {"plugin:menu|new", menu_new("MenuItem", {{"text", nullptr}}),
       "invalid menu item options: missing `text`"},
      {"plugin:menu|new", menu_new("Submenu", {{"text", true}}),
       "invalid submenu options: `text` must be a string"},
      {"plugin:menu|new", menu_new("Menu", {{"id", 3}}),
       "invalid menu options: `id` must be a string"},
      {"plugin:menu|new", menu_new("Menu", {{"items", {{{"kind", "MenuItem"}, {"rid", -1}}}}}),
       "invalid menu item reference: `rid` must be a non-negative integer"},
      {"plugin:tray|new",
       {{"options", {{"icon", "x"}}}},
       "invalid tray icon options: `icon` must be a non-negative integer"},
      {"plugin:tray|new",
       {{"options", {{"showMenuOnLeftClick", "no"}}}},
       "invalid tray icon options: `showMenuOnLeftClick` must be a boolean"},
      {"plugin:tray|new",
       {{"options", {{"handler", 7}}}},
       "invalid tray icon options: `handler` must be a channel"},
  };
  // Each bad option must be refused with a message naming its key. A null text counts as missing,
  // and when both id and text are wrong only the id problem is reported.
  for (const Case& c : cases)
    EXPECT_EQ(app.call("main", c.command, c.args), Json({{"err", c.error}}))
        << c.command << " " << c.args;
}

TEST(GtkApp, TheDefaultWindowIconIsAnImageAndTheWindowsIcon) {
  ZF_NEED_DISPLAY();
  shell::Context context = test_context();
  // A 4 × 4 default icon in the context becomes an image resource and the main window's icon.
  context.default_window_icon = checker(4, 4);
  GtkApp app({}, std::move(context));
  ASSERT_TRUE(app.ready());
  Json rid = ok(app.call("main", "plugin:app|default_window_icon"));
  ASSERT_TRUE(rid.is_number());
  EXPECT_EQ(ok(app.call("main", "plugin:image|size", {{"rid", rid}})),
            Json({{"width", 4}, {"height", 4}}));
  EXPECT_NE(gtk_window_get_icon(app.window()->gtk_window()), nullptr);

  // Without a default icon the command answers null. Bad Base64 is reported with the argument and
  // command named.
  GtkApp bare;
  ASSERT_TRUE(bare.ready());
  EXPECT_EQ(bare.call("main", "plugin:app|default_window_icon"), Json({{"ok", nullptr}}));
  EXPECT_EQ(
      bare.call("main", "plugin:image|from_bytes", {{"bytes", "%%"}}),
      Json({{"err",
             "invalid args `bytes` for command `plugin:image|from_bytes`: invalid Base64 data"}}));
}

}  // namespace
}  // namespace gtk_test
