// The plugins as pages reach them: through the shell's access check, which
// hands the HTTP commands their scope and the opener its global scope.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>

#include "plugins/http.hpp"
#include "plugins/opener.hpp"
#include "plugins/os.hpp"
#include "plugins/process.hpp"
#include "plugins/single_instance.hpp"
#include "plugins/updater.hpp"
#include "shell/base64.hpp"
#include "support/scratch.hpp"
#include "unit/plugins/loopback_server.hpp"
#include "unit/shell/shell_fixture.hpp"

namespace {

using plugins_test::HttpAnswer;
using plugins_test::HttpRequest;
using plugins_test::LoopbackServer;
using shell::Json;
using shell_test::err;
using shell_test::TestApp;

// Fixture whose app runs the opener, updater, os and http plugins under a fixed capability set,
// with the HTTP scope pointing at a loopback server.
class PluginsApp : public ::testing::Test {
 protected:
  // Each of the five HTTP commands gets a grant for four windows and its own scope id, 1 to 5, and
  // each scope allows only URLs under the server's /vyr/ path. The opener's URL patterns go in its
  // global scope, not in a command scope.
  shell::Context context() {
    auto c = shell_test::test_context();
    std::uint64_t id = 1;
    for (const char* command :
         {"fetch", "fetch_cancel", "fetch_send", "fetch_read_body", "fetch_cancel_body"}) {
      shell::GrantedCommand grant;
      grant.windows = {"main", "about", "scan", "update"};
      grant.scope_id = id;
      c.capability.allowed_commands[std::string("plugin:http|") + command].push_back(grant);
      c.capability.command_scopes[id++].allow.push_back({{"url", server.origin() + "/vyr/*"}});
    }
    for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"})
      c.capability.global_scopes["opener"].allow.push_back({{"url", pattern}});
    for (const char* command :
         {"plugin:opener|open_url", "plugin:os|platform", "plugin:updater|check"})
      shell_test::grant(c.capability, command);
    return c;
  }

  std::unique_ptr<TestApp> start() {
    shell::Builder builder;
    // The opener callback records each URI and reports success, so tests can see exactly what got
    // past the scope.
    builder.plugin(shell::opener::plugin([this](const std::string& uri) -> shell::Status {
      opened.push_back(uri);
      return {};
    }));
    builder.plugin(shell::updater::plugin());
    builder.plugin(shell::os::plugin());
    builder.plugin(shell::http::plugin());
    return std::make_unique<TestApp>(std::move(builder), context());
  }

  // Serves metadata only at /vyr/metadata.json and answers 404 elsewhere; its request log shows
  // whether a rejected fetch reached it.
  LoopbackServer server{[](const HttpRequest& request) {
    return request.path == "/vyr/metadata.json"
               ? HttpAnswer{200, "OK", {}, R"({"versions":{"1.2.0":{}}})"}
               : HttpAnswer{404, "Not Found", {}, ""};
  }};
  std::vector<std::string> opened;
};

// The calls chain by resource id: fetch returns one, fetch_send takes it and returns the status
// with a new id for the body, and the body comes back base64-encoded.
TEST_F(PluginsApp, AReleaseListIsFetchedThroughTheFiveCommands) {
  auto app = start();
  Json fetched = app->call("plugin:http|fetch", {{"clientConfig",
                                                  {{"method", "GET"},
                                                   {"url", server.url("/vyr/metadata.json")},
                                                   {"headers", Json::array()},
                                                   {"data", nullptr}}}});
  ASSERT_TRUE(fetched.contains("ok")) << fetched.dump();
  Json sent = app->call("plugin:http|fetch_send", {{"rid", fetched["ok"]}});
  ASSERT_TRUE(sent.contains("ok")) << sent.dump();
  EXPECT_EQ(sent["ok"]["status"], 200);
  Json body = app->call("plugin:http|fetch_read_body", {{"rid", sent["ok"]["rid"]}});
  const std::string text = R"({"versions":{"1.2.0":{}}})";
  EXPECT_EQ(body, shell_test::ok(shell::encode_base64(
                      {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()})));
  EXPECT_EQ(app->call("plugin:http|fetch_cancel_body", {{"rid", sent["ok"]["rid"]}}),
            shell_test::ok(nullptr));
}

// Another host and a loopback path outside /vyr/ are both rejected at fetch, and fetch_send
// without a rid fails argument checking, so the server sees no request.
TEST_F(PluginsApp, AnUrlOutsideTheScopeFailsFetchAndNothingIsSent) {
  auto app = start();
  const std::string url = "https://stable.example/apps/finder/latest.json";
  EXPECT_EQ(app->call("plugin:http|fetch", {{"clientConfig", {{"method", "GET"}, {"url", url}}}}),
            err("url not allowed by the scope: " + url));
  EXPECT_EQ(app->call("plugin:http|fetch", {{"clientConfig", {{"url", server.url("/apps")}}}}),
            err("url not allowed by the scope: " + server.url("/apps")));
  EXPECT_EQ(app->call("plugin:http|fetch_send", {}),
            err("invalid args `rid` for command `plugin:http|fetch_send`: missing required key"));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(PluginsApp, TheOpenerUsesItsGlobalScope) {
  auto app = start();
  EXPECT_EQ(
      app->call("plugin:opener|open_url", {{"url", "http://10.0.0.7:8080/"}, {"with", nullptr}}),
      shell_test::ok(nullptr));
  // The file URL matches no global pattern, so the callback never receives it.
  EXPECT_EQ(app->call("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}),
            err("url not allowed by the scope: file:///etc/passwd"));
  EXPECT_EQ(opened, std::vector<std::string>{"http://10.0.0.7:8080/"});
}

TEST_F(PluginsApp, PlatformAndAnUnconfiguredUpdater) {
  auto app = start();
  EXPECT_EQ(app->call("plugin:os|platform"), shell_test::ok("linux"));
  // The updater plugin was built with no configuration, so check fails.
  EXPECT_EQ(app->call("plugin:updater|check"), err("the updater is not configured"));
}

TEST_F(PluginsApp, ASecondLaunchReachesTheFirstOnItsMainThread) {
  zf::test::TempDir runtime;
  zf::test::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().c_str());

  auto c = context();
  c.identifier = "com.zelto.finder.plugins-test";
  struct Seen {
    std::vector<std::string> args;
    std::string cwd;
    bool on_main = false;
  };
  std::vector<Seen> seen;
  {
    // Both apps are destroyed at the end of this block, before the directory and the variable
    // declared above are.
    TestApp first(shell::Builder(), c);
    auto registered = first.handle().register_plugin(shell::single_instance::plugin(
        [&](shell::AppHandle& app, std::vector<std::string> args, std::string cwd) {
          // Records the arguments, the working directory and whether the callback ran on the first
          // app's main thread.
          seen.push_back({std::move(args), std::move(cwd), app.main_loop().is_main_thread()});
        }));
    ASSERT_TRUE(registered) << registered.error();

    TestApp second(shell::Builder(), c);
    int exit_code = -1;
    auto handed = second.handle().register_plugin(
        shell::single_instance::plugin({}, [&](int code) { exit_code = code; }));
    ASSERT_TRUE(handed) << handed.error();
    EXPECT_EQ(exit_code, 0);

    // The hand-over reaches the first app asynchronously, so its loop runs until the callback has
    // fired; the arguments must match this test process's own.
    ASSERT_TRUE(first.loop().run_until([&] { return !seen.empty(); }));
    char cwd[PATH_MAX];
    ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
    EXPECT_EQ(seen[0].args, *shell::process::own_arguments());
    EXPECT_EQ(seen[0].cwd, cwd);
    EXPECT_TRUE(seen[0].on_main);
  }
}

}  // namespace
