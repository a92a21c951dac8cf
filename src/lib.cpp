// Start-up: the shared states, the application's hooks, plugins and command
// handler, the compiled-in context, and the event loop.
#include "lib.hpp"

#include <cstdio>
#include <cstdlib>

#include "commands/managed_state.hpp"
#include "context/app_config.hpp"
#include "context/app_context.hpp"
#include "logging.hpp"
#include "platform/avahi_browser.hpp"
#include "plugins/http.hpp"
#include "plugins/opener.hpp"
#include "plugins/os.hpp"
#include "plugins/process.hpp"
#include "plugins/store.hpp"
#include "plugins/updater.hpp"
#include "util/log.hpp"
#include "window_state.hpp"
#include "zf_frontend_assets_assets.hpp"

namespace zf {
namespace {

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}

}  // namespace

shell::Builder make_builder() {
  auto registry = std::make_shared<service::ServiceRegistry>();
  auto generation = std::make_shared<commands::GenerationCounter>(0);
  auto client = std::make_shared<commands::DiscoveryClient>(
      mdns::MdnsClient(registry, platform::create_avahi_browser));
  log::debug(kLibLogTarget, "MdnsClient initialized successfully");

  shell::Builder builder;
  builder.on_menu_event(on_menu_event_handler)
      .on_tray_event(on_tray_icon_event_handler)
      .on_window_event(on_window_event_handler)
      .setup(setup_app)
      .plugin(logging::logging_plugin())
      .plugin(shell::opener::plugin())
      .plugin(shell::updater::plugin())
      .plugin(shell::process::plugin())
      .plugin(shell::os::plugin())
      .plugin(shell::http::plugin())
      .plugin(shell::store::store_plugin())
      .plugin(window_state::window_state_plugin())
      .manage(client)
      .manage(registry)
      .manage(generation)
      .manage(std::make_shared<commands::ScanRange>())
      .invoke_handler(invoke_handler);
  return builder;
}

int app_main_body(std::shared_ptr<shell::Backend> backend) {
  auto builder = make_builder();
  auto context = create_app_context(shell::AssetTable(zf_assets::embedded_assets()));
  auto app = builder.build(to_shell_context(std::move(context)), std::move(backend));
  if (!app) fatal("error while building the application: " + app.error());
  // The shared states live until the process ends and browsing is not stopped
  // at exit, so the application is never torn down: nothing waits on the
  // daemon after the log is flushed, and no window is destroyed on whatever
  // worker thread happens to drop the last handle. Held by a static, so the
  // leak checker sees it as reachable rather than lost.
  static shell::App* kept = nullptr;
  kept = new shell::App(std::move(*app));
  return kept->run([](shell::AppHandle& handle, const shell::RunEvent& event) {
    if (event.kind == shell::RunEvent::Kind::exit) logging::flush_logs_on_exit(handle);
  });
}

int run(const BackendFactory& make_backend) {
  // The program's own runtime runs nothing; start-up only blocks on it.
  std::optional<shell::Runtime> own;
  try {
    own.emplace(2, std::string(generated::kPackageName));
  } catch (const std::exception& e) {
    fatal(std::string("failed to create the async runtime: ") + e.what());
  }
  int code = app_main_body(make_backend());
  own->shutdown();
  return code;
}

}  // namespace zf
