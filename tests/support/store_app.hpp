#pragma once
// A headless application with the key-value store plugin (and whatever
// plugins a test adds after it), pages allowed the store commands and the
// closing of their handles. The test
// thread is its main thread.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugins/store.hpp"
#include "shell/app.hpp"
#include "shell/headless.hpp"
#include "support/shell_context.hpp"

namespace zf::test {

inline shell::Context store_app_context() {
  shell::Context context = base_context();
  for (const char* command :
       {"plugin:store|load", "plugin:store|get", "plugin:store|set", "plugin:resources|close"})
    grant(context.capability, command);
  return context;
}

struct StoreApp {
  std::shared_ptr<shell::headless::Backend> backend = std::make_shared<shell::headless::Backend>();
  std::optional<shell::App> app;

  explicit StoreApp(std::vector<shell::Plugin> more = {}) {
    shell::Builder builder;
    builder.plugin(shell::store::store_plugin());
    for (auto& plugin : more) builder.plugin(std::move(plugin));
    auto built = builder.build(store_app_context(), backend);
    if (!built) throw std::runtime_error(built.error());
    app.emplace(std::move(*built));
    if (auto started = app->start(); !started) throw std::runtime_error(started.error());
  }

  shell::AppHandle handle() const { return app->handle(); }
  std::shared_ptr<shell::headless::HeadlessWindow> window(std::string_view label = "main") {
    return backend->window(label);
  }
  std::shared_ptr<shell::headless::HeadlessWindow> open(const std::string& label) {
    shell::WindowOptions options;
    options.label = label;
    options.url = "index.html#/" + label;
    if (auto created = handle().create_window(options); !created)
      throw std::runtime_error(created.error());
    return window(label);
  }
  shell::Json call(std::string_view command, const shell::Json& args,
                   std::string_view label = "main") {
    return window(label)->headless_page()->call(command, args);
  }
  // The exit run-event, as at the end of run().
  void exit() { app->finish(); }
};

inline shell::Json ok(const shell::Json& value) {
  return shell::Json{{"ok", value}};
}
inline shell::Json err(const std::string& text) {
  return shell::Json{{"err", text}};
}

}  // namespace zf::test
