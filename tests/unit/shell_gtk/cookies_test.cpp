// The app origin's cookie jar: its rules on their own, and document.cookie
// shared by the pages of every window.
#include "gtk/cookies.hpp"

#include "gtk_fixture.hpp"

namespace gtk_test {
namespace {

using shell::gtk::CookieJar;

TEST(CookieJar, KeepsFirstSetOrderAndDropsExpired) {
  CookieJar jar;
  const double now = 1'000'000;
  EXPECT_TRUE(jar.apply({{"name", "locale"}, {"value", "de-DE"}, {"expires", nullptr}}, now));
  EXPECT_TRUE(jar.apply({{"name", "short"}, {"value", "1"}, {"expires", now + 10}}, now));
  EXPECT_TRUE(jar.apply({{"name", "b"}, {"value", "2"}}, now));
  EXPECT_TRUE(jar.apply({{"name", "locale"}, {"value", "ko-KR"}, {"expires", nullptr}}, now));
  EXPECT_EQ(jar.snapshot(now),
            Json({{"locale", "ko-KR", nullptr}, {"short", "1", now + 10}, {"b", "2", nullptr}}));
  // Past its expiry a cookie is gone; an expiry in the past removes it.
  EXPECT_EQ(jar.snapshot(now + 10), Json({{"locale", "ko-KR", nullptr}, {"b", "2", nullptr}}));
  EXPECT_TRUE(jar.apply({{"name", "locale"}, {"value", ""}, {"expires", 0}}, now));
  EXPECT_EQ(jar.snapshot(now), Json({{"short", "1", now + 10}, {"b", "2", nullptr}}));
}

TEST(CookieJar, RefusesMalformedChanges) {
  CookieJar jar;
  for (const Json& bad :
       {Json(nullptr), Json("x=1"), Json({{"name", "x"}}), Json({{"name", 1}, {"value", "1"}}),
        Json({{"name", "x"}, {"value", "1"}, {"expires", "soon"}})})
    EXPECT_FALSE(jar.apply(bad, 0)) << bad;
  EXPECT_EQ(jar.snapshot(0), Json::array());
}

TEST(GtkCookies, DocumentCookieIsSharedByEveryWindow) {
  ZF_NEED_DISPLAY();
  GtkApp app;
  ASSERT_TRUE(app.ready());
  ASSERT_TRUE(app.handle().create_window(
      shell::window_options_from_json({{"label", "scan"}, {"url", "#/scan"}}).value()));
  ASSERT_TRUE(app.ready("scan"));
  EXPECT_EQ(app.js("main", "return document.cookie"), Json(""));

  // Set in one window: read back at once there, and soon in the other.
  EXPECT_EQ(app.js("main",
                   "document.cookie = 'locale=ko-KR'; document.cookie = 'a=1; path=/'; "
                   "return document.cookie"),
            Json("locale=ko-KR; a=1"));
  EXPECT_TRUE(app.run_until(
      [&] { return app.js("scan", "return document.cookie") == Json("locale=ko-KR; a=1"); }));
  // Removal by Max-Age travels the same way.
  app.js("scan", "document.cookie = 'a=; Max-Age=0'; return null");
  EXPECT_TRUE(app.run_until(
      [&] { return app.js("main", "return document.cookie") == Json("locale=ko-KR"); }));

  // Pages that load later, in old windows and new ones, start with the jar.
  webkit_web_view_reload(app.window("main")->web_view());
  ASSERT_TRUE(app.handle().create_window(
      shell::window_options_from_json({{"label", "about"}, {"url", "#/about"}}).value()));
  ASSERT_TRUE(app.ready("about"));
  EXPECT_EQ(app.js("about", "return document.cookie"), Json("locale=ko-KR"));
  ASSERT_TRUE(app.run_until(
      [&] {
        return app.js("main", "return window.ready === true && document.cookie") ==
               Json("locale=ko-KR");
      },
      10s));
}

}  // namespace
}  // namespace gtk_test
