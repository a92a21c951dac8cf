// The app origin on the custom scheme: what the asset table serves, the
// fallback to index.html and the content security policy that WebKit enforces.
#include "gtk_fixture.hpp"

namespace gtk_test {
namespace {

// The page's own inline script sets window.inlineHashed, so reading it back as true shows that the
// served policy lists that script's hash. A script inserted at run time has no listed hash, so it
// must not run. The securitypolicyviolation listener records which directive refused it. The 100
// ms wait gives the report time to arrive before the result is returned.
TEST(GtkServing, ThePolicyAllowsHashedScriptsOnly) {
  ZF_NEED_DISPLAY();
  GtkApp app;
  ASSERT_TRUE(app.ready());
  // The page's own inline script is in the build's hashes and ran.
  EXPECT_EQ(app.js("main", "return window.inlineHashed === true"), Json(true));
  // An inline script that is not is blocked, with a violation report.
  auto outcome = app.js("main", R"(
    let violated = null
    document.addEventListener('securitypolicyviolation', (e) => { violated = e.violatedDirective })
    const s = document.createElement('script')
    s.textContent = 'window.injected = true'
    document.head.appendChild(s)
    await new Promise((r) => setTimeout(r, 100))
    return { injected: window.injected === true, violated })");
  ASSERT_TRUE(outcome);
  EXPECT_EQ((*outcome)["injected"], Json(false));
  // Only the prefix is checked, because the reported directive may be a more specific form such as
  // script-src-elem.
  EXPECT_TRUE((*outcome)["violated"].is_string() &&
              (*outcome)["violated"].get<std::string>().starts_with("script-src"))
      << *outcome;
}

// Fetches four paths from inside the page, so the requests go through the custom scheme. Each
// result records the status, the content type, the policy header and whether the body holds the
// index page's marker element.
TEST(GtkServing, AnswersFromTheAssetTable) {
  ZF_NEED_DISPLAY();
  GtkApp app;
  ASSERT_TRUE(app.ready());
  auto fetched = app.js("main", R"(
    const get = async (path) => {
      const r = await fetch(path)
      const text = await r.text()
      return { status: r.status, type: r.headers.get('content-type'),
               csp: r.headers.get('content-security-policy'), marker: text.includes('id="marker"') }
    }
    return { page: await get('/index.html'), script: await get('/assets/page.js'),
             route: await get('/scan/settings'), root: await get('/') })");
  ASSERT_TRUE(fetched);
  const Json& page = (*fetched)["page"];
  // Prints the whole reply with any failure that follows, so a wrong header can be read in full.
  SCOPED_TRACE(fetched->dump());
  EXPECT_EQ(page["status"], 200);
  EXPECT_TRUE(page["type"].get<std::string>().starts_with("text/html")) << page;
  ASSERT_TRUE(page["csp"].is_string());
  std::string csp = page["csp"];
  EXPECT_NE(csp.find("default-src 'self'"), std::string::npos) << csp;
  // A 'sha256- source directly after 'self' shows that at least one script hash is listed.
  EXPECT_NE(csp.find("script-src 'self' 'sha256-"), std::string::npos) << csp;
  EXPECT_NE(csp.find("style-src 'self' 'unsafe-inline'"), std::string::npos) << csp;
  EXPECT_TRUE((*fetched)["script"]["type"].get<std::string>().starts_with("text/javascript"));
  // Only the HTML page carries the policy; headers.get yields null for the script, and null
  // compares equal to Json(nullptr).
  EXPECT_EQ((*fetched)["script"]["csp"], Json(nullptr));
  // Paths the table lacks fall back to the single page.
  for (const char* key : {"route", "root"}) {
    // A 200 status with the marker means the unknown route and the bare root were both answered
    // with the index page, not a 404.
    EXPECT_EQ((*fetched)[key]["status"], 200) << key;
    EXPECT_EQ((*fetched)[key]["marker"], Json(true)) << key;
  }
}

// Each URL is relative, hash-only or carries a query, and each must open the app's own page. A
// label is derived from the URL's hash, and the window is created through the shell's options
// parser.
TEST(GtkServing, WindowURLsWithoutASchemeAreAppPages) {
  ZF_NEED_DISPLAY();
  GtkApp app;
  for (const char* url : {"#/about", "deep/route/page", "index.html#/update?version=1.2.0"}) {
    std::string label = "w" + std::to_string(std::hash<std::string>{}(url) % 1000);
    ASSERT_TRUE(app.handle().create_window(
        shell::window_options_from_json({{"label", label}, {"url", url}}).value()));
    ASSERT_TRUE(app.ready(label)) << url;
    EXPECT_EQ(app.js(label, "return document.getElementById('marker') !== null"), Json(true));
    // The origin shows that the page loaded on the custom scheme with host localhost.
    EXPECT_EQ(app.js(label, "return location.origin"), Json("zelto://localhost"));
    EXPECT_TRUE(app.window(label)->page()->own_content());
  }
}

// Only the localhost host is served. A fetch to another host passes the test whether it rejects,
// which is caught as 'refused', or returns any status other than 200.
TEST(GtkServing, OtherHostsOfTheSchemeAreNotServed) {
  ZF_NEED_DISPLAY();
  GtkApp app;
  ASSERT_TRUE(app.ready());
  auto status = app.js("main", R"(
    try { const r = await fetch('zelto://elsewhere/index.html'); return r.status }
    catch (e) { return 'refused' })");
  ASSERT_TRUE(status);
  EXPECT_NE(*status, Json(200));
}

}  // namespace
}  // namespace gtk_test
