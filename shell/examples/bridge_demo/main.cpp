// A window with an embedded page that calls a native command and gets its
// reply; once the page has painted, a screenshot of the screen is saved and
// the program ends: 0 when the round trip worked.
//
//   zf_bridge_demo [screenshot.png]     (needs a display)
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "shell/app.hpp"
#include "shell/gtk.hpp"
#include "zf_bridge_demo_assets.hpp"

namespace {

using Clock = std::chrono::steady_clock;

shell::Context demo_context() {
  shell::Context context;
  context.product_name = "Bridge demo";
  context.version = "1.0.0";
  context.identifier = "com.zelto.finder.demo";
  shell::WindowOptions window;
  window.label = "main";
  window.title = "Shell bridge demo";
  window.width = 640;
  window.height = 360;
  context.windows.push_back(window);
  context.security.csp = {{"default-src", "'self'"}, {"style-src", "'self' 'unsafe-inline'"}};
  context.assets = shell::AssetTable(zf_demo::site_assets());
  return context;
}

}  // namespace

int main(int argc, char** argv) {
  const auto started = Clock::now();
  std::string screenshot = argc > 1 ? argv[1] : "";
  auto backend = shell::gtk::make_backend();
  if (!backend) {
    std::fprintf(stderr, "%s\n", backend.error().c_str());
    return 1;
  }
  shell::Builder builder;
  builder.invoke_handler([&](shell::Invoke& call) {
    if (call.command() == "greet") {
      return shell::run_async(call, [](shell::Invoke& c) -> shell::Result<shell::Json> {
        auto name = c.arg<std::string>("name");
        if (!name) return shell::fail(name.error());
        auto ticks = c.arg<shell::Channel>("ticks");
        if (!ticks) return shell::fail(ticks.error());
        for (int i = 1; i <= 3; ++i) ticks->send(i);
        return shell::Json("Hello, " + *name + ", from the native side");
      });
    }
    if (call.command() == "painted") {
      return shell::run_sync(call, [&](shell::Invoke& c) -> shell::Status {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
        bool ok = c.args().value("reply", shell::Json()) == "Hello, Zelto, from the native side" &&
                  c.args().value("ticks", 0) == 3;
        std::printf("round trip %s; first paint %lld ms after start\n", ok ? "ok" : "FAILED",
                    static_cast<long long>(ms.count()));
        if (!screenshot.empty()) {
          std::string command = "import -window root " + screenshot;
          if (!g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, nullptr, nullptr))
            std::printf("no screenshot (ImageMagick's import is missing)\n");
        }
        c.app().exit(ok ? 0 : 1);
        return {};
      });
    }
    return false;
  });
  auto app = builder.build(demo_context(), *backend);
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 1;
  }
  // A page that never reports ends the demo as a failure.
  g_timeout_add_seconds(
      20,
      [](gpointer data) -> gboolean {
        std::fprintf(stderr, "the page did not answer in time\n");
        static_cast<shell::App*>(data)->handle().exit(2);
        return G_SOURCE_REMOVE;
      },
      &*app);
  return app->run({});
}
