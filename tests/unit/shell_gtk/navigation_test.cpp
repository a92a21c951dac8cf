// Program windows show the program's own origin only: navigations elsewhere
// are cancelled in the web view, and a link the user opens in a new window
// goes to the URL opener instead. Foreign addresses are on a loopback port
// where nothing listens: a load that slipped through never leaves the
// machine (WebKit itself refuses well-known ports such as 9, hence a free one).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include <string>
#include <vector>

#include "gtk/navigation.hpp"
#include "gtk_fixture.hpp"
#include "plugins/opener.hpp"

// From gdk/gdkx.h, whose X11 macros (None, Bool) break GoogleTest's headers.
extern "C" unsigned long gdk_x11_window_get_xid(GdkWindow* window);

namespace gtk_test {
namespace {

using shell::gtk::judge_navigation;
using shell::gtk::Navigation;

// A loopback port nothing listens on.
int closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

const std::string kOrigin = "http://127.0.0.1:" + std::to_string(closed_port());
const std::string kForeign = kOrigin + "/elsewhere";

TEST(Navigation, OnlyTheAppOriginLoadsAndOnlyUserNewWindowsGoToTheBrowser) {
  struct Case {
    std::string uri;
    bool new_window;
    bool gesture;
    Navigation expected;
  } cases[] = {
      {"zelto://localhost/index.html", false, false, Navigation::load},
      {"zelto://localhost", false, true, Navigation::load},
      {"ZELTO://LOCALHOST/#/about", false, false, Navigation::load},
      {"zelto://elsewhere/index.html", false, false, Navigation::refuse},
      {"zelto://localhost.example/", false, false, Navigation::refuse},
      {"zelto://localhost@127.0.0.1/", false, false, Navigation::refuse},
      {kForeign, false, true, Navigation::refuse},
      {"data:text/html,<p>x</p>", false, false, Navigation::refuse},
      {"file:///etc/hostname", false, false, Navigation::refuse},
      {"about:blank", false, false, Navigation::refuse},
      {"", false, false, Navigation::refuse},
      {kForeign, true, true, Navigation::open_in_browser},
      {"mailto:someone@example.com", true, true, Navigation::open_in_browser},
      {kForeign, true, false, Navigation::refuse},
      {"zelto://localhost/#/about", true, true, Navigation::refuse},
  };
  for (const Case& c : cases)
    EXPECT_EQ(judge_navigation(c.uri, c.new_window, c.gesture), c.expected)
        << c.uri << " new window " << c.new_window << " gesture " << c.gesture;
}

// The test application with the URL opener, its launches recorded.
struct OpenerApp {
  std::vector<std::string> launched;
  GtkApp app;

  OpenerApp() : app(builder(launched), context()) {}

  static shell::Builder builder(std::vector<std::string>& launched) {
    shell::Builder b;
    b.plugin(shell::opener::plugin([&launched](const std::string& uri) -> shell::Status {
      launched.push_back(uri);
      return {};
    }));
    return b;
  }
  static shell::Context context() {
    shell::Context c = test_context();
    shell::GrantedCommand grant;
    grant.windows = {"*"};
    c.capability.allowed_commands["plugin:opener|open_url"].push_back(grant);
    auto& scope = c.capability.global_scopes["opener"];
    for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"})
      scope.allow.push_back({{"url", pattern}});
    return c;
  }

  std::string uri(const std::string& label = "main") {
    auto w = app.window(label);
    const char* u = w && w->web_view() ? webkit_web_view_get_uri(w->web_view()) : nullptr;
    return u ? u : "";
  }

  // A real click (through the X server) on the centre of the element.
  bool click(const std::string& selector) {
    auto rect =
        app.js("main", "const r = document.querySelector(" + shell::to_json_text(Json(selector)) +
                           ").getBoundingClientRect(); "
                           "return [r.left + r.width / 2, r.top + r.height / 2]");
    auto w = app.window();
    if (!rect || !rect->is_array() || !w) return false;
    // Through XTest, as a user's click comes: WebKit takes it as a gesture.
    GtkWidget* top = GTK_WIDGET(w->gtk_window());
    int x = 0, y = 0;
    if (!gtk_widget_translate_coordinates(GTK_WIDGET(w->web_view()), top,
                                          static_cast<int>((*rect)[0].get<double>()),
                                          static_cast<int>((*rect)[1].get<double>()), &x, &y))
      return false;
    const auto xid = gdk_x11_window_get_xid(gtk_widget_get_window(top));
    const std::string command = "xdotool mousemove --window " + std::to_string(xid) + " " +
                                std::to_string(x) + " " + std::to_string(y) + " click 1";
    if (std::system(command.c_str()) != 0) return false;
    return true;
  }
};

TEST(GtkNavigation, APageCannotTakeItsWindowAwayFromTheAppOrigin) {
  ZF_NEED_DISPLAY();
  OpenerApp o;
  ASSERT_TRUE(o.app.ready());
  const std::string home = o.uri();
  ASSERT_EQ(home, "zelto://localhost/index.html");
  for (const std::string& target :
       {kForeign, std::string("data:text/html,<h1>foreign</h1>"),
        std::string("zelto://elsewhere/index.html"), std::string("file:///etc/hostname"),
        std::string("about:blank")}) {
    ASSERT_EQ(o.app.js("main", "window.stayed = true; location.href = " +
                                   shell::to_json_text(Json(target)) + "; return true"),
              Json(true));
    // A load that starts changes the view's address at once; give it a second.
    EXPECT_FALSE(o.app.run_until([&] { return o.uri() != home; }, 1s)) << target;
    EXPECT_EQ(o.app.js("main", "return window.stayed === true"), Json(true)) << target;
  }
  EXPECT_TRUE(o.launched.empty());
}

TEST(GtkNavigation, TheAppOriginStillLoads) {
  ZF_NEED_DISPLAY();
  OpenerApp o;
  ASSERT_TRUE(o.app.ready());
  o.app.js("main", "location.href = 'zelto://localhost/index.html?again'; return true");
  ASSERT_TRUE(o.app.run_until([&] { return o.uri() == "zelto://localhost/index.html?again"; }));
  ASSERT_TRUE(o.app.ready());
  o.app.js("main", "location.hash = '#/about'; return true");
  EXPECT_TRUE(
      o.app.run_until([&] { return o.uri() == "zelto://localhost/index.html?again#/about"; }));
}

TEST(GtkNavigation, AWindowOpenedOnAForeignAddressLoadsNothing) {
  ZF_NEED_DISPLAY();
  OpenerApp o;
  ASSERT_TRUE(o.app.ready());
  ASSERT_TRUE(o.app.handle().create_window(
      shell::window_options_from_json({{"label", "foreign"}, {"url", kForeign}}).value()));
  // Nothing commits: the window never gets a page.
  EXPECT_FALSE(o.app.run_until([&] { return o.app.window("foreign")->page() != nullptr; }, 1s))
      << o.uri("foreign");
  EXPECT_TRUE(o.launched.empty());
}

TEST(GtkNavigation, LinksTheUserOpensInANewWindowGoToTheOpenerWithinItsScope) {
  ZF_NEED_DISPLAY();
  OpenerApp o;
  ASSERT_TRUE(o.app.ready());
  auto w = o.app.window();
  gtk_window_present(w->gtk_window());
  ASSERT_TRUE(o.app.run_until([&] { return gtk_window_is_active(w->gtk_window()); }));
  ASSERT_EQ(o.app.js("main", "const origin = " + shell::to_json_text(Json(kOrigin)) + R"(;
    document.body.innerHTML = `
      <a id="out" target="_blank" href="${origin}/device?x=1">device</a><br>
      <a id="file" target="_blank" href="file:///etc/hostname">file</a><br>
      <a id="here" href="${origin}/here">here</a>`;
    document.body.style.fontSize = '40px';
    window.clicks = 0;
    document.addEventListener('click', (e) => { window.clicks++; window.target = e.target.id + ' ' + e.clientX + ',' + e.clientY; }, true);
    return true)"),
            Json(true));
  const std::string home = o.uri();

  // A script may not open windows, nor reach the browser that way.
  o.app.js("main",
           "window.open(" + shell::to_json_text(Json(kOrigin + "/popup")) + "); return true");
  ASSERT_TRUE(o.click("#out"));
  ASSERT_TRUE(o.app.run_until([&] { return !o.launched.empty(); }))
      << "clicks seen by the page: "
      << o.app.js("main", "return [window.clicks, window.target]")->dump();
  EXPECT_EQ(o.launched, std::vector<std::string>{kOrigin + "/device?x=1"});

  // Outside the opener's scope: refused there, and not loaded either.
  ASSERT_TRUE(o.click("#file"));
  ASSERT_TRUE(o.click("#here"));
  EXPECT_FALSE(o.app.run_until([&] { return o.uri() != home || o.launched.size() > 1; }, 1s));
  EXPECT_EQ(o.launched.size(), 1u);
  EXPECT_EQ(o.app.backend->windows().size(), 1u);
}

}  // namespace
}  // namespace gtk_test
