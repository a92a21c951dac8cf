#pragma once
// A headless application as the shell's tests drive it: pages call commands
// with JSON in and get JSON out.
#include <sodium.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/headless.hpp"
#include "support/shell_context.hpp"
#include "zf_shell_test_assets_assets.hpp"

namespace shell_test {

using shell::Json;

using zf::test::grant;

inline shell::Context test_context() {
  shell::Context context = zf::test::base_context();
  context.windows[0].title = "Zelto Finder";
  context.assets = shell::AssetTable(zf_test::site_assets());
  for (const char* command :
       {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
        "plugin:window|show", "plugin:window|hide", "plugin:window|close",
        "plugin:window|is_minimized", "plugin:window|outer_position", "plugin:window|outer_size",
        "plugin:window|scale_factor", "plugin:window|available_monitors",
        "plugin:window|get_all_windows", "plugin:webview|create_webview_window",
        "plugin:app|version", "plugin:test|echo", "plugin:test|other"})
    grant(context.capability, command);
  return context;
}

// Builds and starts an application on a headless backend; the test thread
// is its main thread.
struct TestApp {
  std::shared_ptr<shell::headless::Backend> backend = std::make_shared<shell::headless::Backend>();
  std::optional<shell::App> app;

  explicit TestApp(shell::Builder builder, shell::Context context = test_context()) {
    auto built = builder.build(std::move(context), backend);
    if (!built) throw std::runtime_error(built.error());
    app.emplace(std::move(*built));
    if (auto started = app->start(); !started) throw std::runtime_error(started.error());
  }

  shell::AppHandle handle() const { return app->handle(); }
  shell::headless::Loop& loop() { return backend->loop(); }
  std::shared_ptr<shell::headless::HeadlessWindow> window(std::string_view label = "main") {
    return backend->window(label);
  }
  std::shared_ptr<shell::headless::HeadlessPage> page(std::string_view label = "main") {
    return backend->window(label)->headless_page();
  }
  Json call(std::string_view command, const Json& args = Json::object(),
            std::string_view label = "main") {
    return page(label)->call(command, args);
  }
  // Runs the loop until `done`; deliveries from the runtime's threads don't
  // wake the loop, so it polls.
  bool wait_for(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      loop().run_until(done, std::chrono::milliseconds(10));
    }
    return true;
  }
  // Starts an asynchronous call and waits for its reply.
  Json call_async(std::string_view command, const Json& args = Json::object(),
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto pending = page()->start_call(command, args);
    if (!wait_for([&] { return pending.ready(); }, limit)) return Json("no reply in time");
    return pending.value();
  }
};

// The test site's folder, and a CSP hash computed without the generator.
inline const std::string kSiteDir = std::string(ZF_FIXTURES_DIR) + "/../unit/shell/site";

inline std::string independent_hash(std::string_view bytes) {
  if (sodium_init() < 0) return "sodium failed";
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char text[64];
  sodium_bin2base64(text, sizeof text, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(text) + "'";
}

inline Json ok(const Json& value) {
  return Json{{"ok", value}};
}
inline Json err(const std::string& text) {
  return Json{{"err", text}};
}

}  // namespace shell_test
