/*
 * Runs the application around a shared AppCore that holds the windows, plugins, hooks and event
 * bus. Builder gathers the hooks and plugins and moves them into a new core in build. App::run
 * creates the configured windows, runs the setup hook, drives the main loop and then reports the
 * exit. AppHandle is a light handle whose calls forward to that core. Page IPC messages are
 * parsed, checked against the capability set and wrapped in an Invoke. dispatch then routes each
 * one to a shell command, a plugin or the program's handler. Two mutexes guard the plugin list and
 * the window map separately.
 */
#include "shell/app.hpp"

#include <cstdio>
#include <exception>

#include "app_core.hpp"
#include "shell/origin.hpp"

namespace shell {
namespace detail {

// Copies the vector of shared pointers under the lock, so callers can run plugin hooks without
// holding plugins_lock. A hook that registers another plugin would otherwise lock the same
// non-recursive mutex twice.
std::vector<std::shared_ptr<const Plugin>> AppCore::plugin_snapshot() const {
  std::lock_guard guard(plugins_lock);
  return plugins;
}

// Plugin names are unique: a duplicate is refused and the list is left unchanged. Entries are
// shared_ptr<const Plugin>, so an existing snapshot keeps a plugin alive even if register_plugin
// later erases it.
Status AppCore::add_plugin(Plugin plugin) {
  std::lock_guard guard(plugins_lock);
  for (const auto& p : plugins)
    if (p->name == plugin.name) return fail("plugin `" + plugin.name + "` is already registered");
  plugins.push_back(std::make_shared<const Plugin>(std::move(plugin)));
  return {};
}

// On the main thread the job runs before this returns; from any other thread it is only queued and
// runs later on the loop.
void AppCore::on_main(std::function<void()> job) {
  MainLoop& loop = backend->main_loop();
  if (loop.is_main_thread())
    job();
  else
    loop.post(std::move(job));
}

std::shared_ptr<Window> AppCore::find_window(std::string_view label) const {
  std::lock_guard guard(windows_lock);
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second;
}

// Steps run in order: validate the label, refuse a live duplicate, let the backend build the
// window, attach the event relay, publish it in the map, tell plugins, then show it.
Result<std::shared_ptr<Window>> AppCore::create_window(const WindowOptions& options) {
  if (!is_valid_name(options.label)) return fail("invalid window label `" + options.label + "`");
  if (find_window(options.label))
    return fail("a window labelled `" + options.label + "` already exists");
  auto created = backend->create_window(options, shared_from_this());
  if (!created) return fail(created.error());
  std::shared_ptr<Window> window = *created;
  std::weak_ptr<AppCore> weak_self = weak_from_this();
  std::weak_ptr<Window> weak_window = window;
  // Weak captures keep the window's own handler from holding the core or the window alive; an
  // event that arrives after either is gone is dropped.
  window->on_event([weak_self, weak_window](const WindowEvent& event) {
    auto self = weak_self.lock();
    auto target = weak_window.lock();
    if (self && target) self->window_event(target, event);
  });
  {
    std::lock_guard guard(windows_lock);
    windows.emplace(options.label, window);
  }
  AppHandle app = handle();
  // Plugins see the window after it is findable by label but before it is shown or focused.
  for (const auto& plugin : plugin_snapshot())
    if (plugin->on_window_ready) plugin->on_window_ready(app, window);
  // Errors here leave a window that exists but is not shown; nothing to undo.
  if (options.visible) (void)window->show();
  // Focus is requested only for a visible window.
  if (options.visible && options.focus) (void)window->set_focus();
  return window;
}

// Plugins run first, then the program's hook, and only then are pages told. This lets a hook call
// prevent() on a close request before any page is asked.
void AppCore::window_event(const std::shared_ptr<Window>& window, const WindowEvent& event) {
  AppHandle app = handle();
  for (const auto& plugin : plugin_snapshot())
    if (plugin->on_window_event) plugin->on_window_event(app, window, event);
  if (window_hook) window_hook(app, window, event);
  const std::string& label = window->label();
  switch (event.kind) {
    case WindowEvent::Kind::moved:
      events.emit_to(label, kWindowMovedEvent, {{"x", event.position.x}, {"y", event.position.y}});
      break;
    case WindowEvent::Kind::resized:
      events.emit_to(label, kWindowResizedEvent,
                     {{"width", event.size.width}, {"height", event.size.height}});
      break;
    case WindowEvent::Kind::focused:
      events.emit_to(label, kWindowFocusEvent, event.focused);
      break;
    case WindowEvent::Kind::close_requested:
      // The program's hook has dealt with it; otherwise a page that listens
      // decides what a close request does.
      if (event.close && event.close->prevented()) break;
      // When a page listens, the native close is held back and the page receives the request
      // instead; with no listener the close goes ahead.
      if (events.window_listens(label, kWindowCloseRequestedEvent)) {
        if (event.close) event.close->prevent();
        events.emit_to(label, kWindowCloseRequestedEvent, nullptr);
      }
      break;
    case WindowEvent::Kind::destroyed: {
      std::lock_guard guard(windows_lock);
      auto it = windows.find(label);
      // Removes the entry only if it still holds this very window; an entry under the same label
      // that holds a different window stays.
      if (it != windows.end() && it->second == window) windows.erase(it);
      break;
    }
  }
}

// Plugins always see a run event before the program's callback.
void AppCore::run_event(const RunEvent& event, const RunCallback& callback) {
  AppHandle app = handle();
  for (const auto& plugin : plugin_snapshot())
    if (plugin->on_run_event) plugin->on_run_event(app, event);
  if (callback) callback(app, event);
}

// A name such as kPluginPrefix + "dialog|open" splits into plugin "dialog" and command "open".
// Shell commands are tried first, then the plugin with that exact name. A prefixed name without
// '|', or a plugin without invoke, stays unhandled. Other names go to invoke_handler. A thrown
// exception becomes a rejection carrying its message and skips the not-found reply.
void AppCore::dispatch(Invoke& call) {
  const std::string& name = call.command();
  bool handled = false;
  try {
    if (name.starts_with(kPluginPrefix)) {
      std::string_view rest = std::string_view(name).substr(kPluginPrefix.size());
      auto bar = rest.find('|');
      if (bar != std::string_view::npos) {
        std::string_view plugin = rest.substr(0, bar);
        std::string_view command = rest.substr(bar + 1);
        handled = invoke_core_command(*this, plugin, command, call);
        if (!handled) {
          for (const auto& p : plugin_snapshot()) {
            if (p->name == plugin) {
              handled = p->invoke && p->invoke(call);
              break;
            }
          }
        }
      }
    } else if (invoke_handler) {
      handled = invoke_handler(call);
    }
  } catch (const std::exception& e) {
    call.reject(e.what());
    return;
  }
  if (!handled) call.reject("command `" + name + "` not found");
}

// An unreadable message is answered directly with err_reply. Later replies go through the
// responder, which holds the core weakly: they are dropped once the core is gone and are otherwise
// posted to the main thread.
void AppCore::ipc(const std::shared_ptr<Page>& page, std::string_view message,
                  std::function<void(std::string)> reply) {
  auto read = read_ipc_message(message);
  if (!read) {
    reply(err_reply(read.error()));
    return;
  }
  std::string command = std::move(read->command);
  Json args = std::move(read->args);

  std::weak_ptr<AppCore> weak_self = weak_from_this();
  Responder responder(command, [weak_self, reply = std::move(reply)](std::string text) {
    auto self = weak_self.lock();
    if (!self) return;
    self->on_main([reply, text = std::move(text)] { reply(text); });
  });
  // Without a page the origin has an empty label and is never counted as own content.
  CallOrigin origin{page ? page->window_label() : std::string(), page && page->own_content()};
  // A denied call is rejected through the responder, so it takes the same main-thread path as a
  // normal reply. A granted call carries the grant's scope into the Invoke.
  auto grant = check_access(context.capability, command, origin);
  if (!grant) {
    responder.reject(grant.error());
    return;
  }
  Invoke call(std::move(command), std::move(args), std::move(origin), page, std::move(responder),
              shared_from_this(), grant->scope);
  dispatch(call);
}

Result<ServedAsset> AppCore::serve(std::string_view path) const {
  return serve_asset(context.assets, context.security, path);
}

}  // namespace detail

std::string_view button_name(TrayEvent::Button button) {
  switch (button) {
    case TrayEvent::Button::left:
      return "Left";
    case TrayEvent::Button::right:
      return "Right";
    case TrayEvent::Button::middle:
      return "Middle";
  }
  // Any value outside the three named buttons also reads as "Left".
  return "Left";
}

std::string_view button_state_name(TrayEvent::ButtonState state) {
  return state == TrayEvent::ButtonState::up ? "Up" : "Down";
}

// ---- AppHandle ----

const Context& AppHandle::context() const {
  return core_->context;
}
MainLoop& AppHandle::main_loop() const {
  return core_->backend->main_loop();
}
EventBus& AppHandle::events() const {
  return core_->events;
}
StateRegistry& AppHandle::states() const {
  return *core_->states;
}

std::shared_ptr<Window> AppHandle::window(std::string_view label) const {
  return core_->find_window(label);
}

// Copies the pointers under the lock, in label order because the map is ordered.
std::vector<std::shared_ptr<Window>> AppHandle::windows() const {
  std::lock_guard guard(core_->windows_lock);
  std::vector<std::shared_ptr<Window>> all;
  for (const auto& [label, window] : core_->windows) all.push_back(window);
  return all;
}

Result<std::shared_ptr<Window>> AppHandle::create_window(const WindowOptions& options) const {
  return core_->create_window(options);
}

void AppHandle::emit(std::string_view event, const Json& payload) const {
  core_->events.emit(event, payload);
}

void AppHandle::emit_to(std::string_view window, std::string_view event,
                        const Json& payload) const {
  core_->events.emit_to(window, event, payload);
}

// setup and name are copied first because plugin is moved into the core. The plugin is registered
// before setup runs. If setup fails, the plugin is removed by name and the error is wrapped; a
// duplicate-name error is returned as is.
Status AppHandle::register_plugin(Plugin plugin) const {
  std::function<Status(AppHandle&)> setup = plugin.setup;
  std::string name = plugin.name;
  if (auto added = core_->add_plugin(std::move(plugin)); !added) return added;
  if (!setup) return {};
  AppHandle self = *this;
  auto done = setup(self);
  if (!done) {
    std::lock_guard guard(core_->plugins_lock);
    // Names are unique, so this erases only the plugin just added.
    std::erase_if(core_->plugins, [&](const auto& p) { return p->name == name; });
    return fail("plugin `" + name + "` failed to set up: " + done.error());
  }
  return {};
}

void AppHandle::menu_event(const MenuEvent& event) const {
  auto core = core_;
  // The captured shared_ptr keeps the core alive until the job runs. The hook is read on the main
  // thread, and with no hook set the event is dropped.
  core->on_main([core, event] {
    if (!core->menu_hook) return;
    AppHandle app(core);
    core->menu_hook(app, event);
  });
}

void AppHandle::tray_event(const TrayEvent& event) const {
  auto core = core_;
  core->on_main([core, event] {
    if (!core->tray_hook) return;
    AppHandle app(core);
    core->tray_hook(app, event);
  });
}

void AppHandle::exit(int code) const {
  // The code is stored before quitting so that run and finish read it after the loop returns; it
  // is atomic because exit may be called from any thread.
  core_->exit_code = code;
  core_->backend->main_loop().quit();
}

TrayHost AppHandle::tray_host() const {
  return core_->backend->tray_host();
}

// ---- App ----

Status App::start(const RunCallback& callback) {
  // Windows with create unset are skipped. The first failure stops start, and windows already
  // created stay open.
  for (const WindowOptions& options : core_->context.windows) {
    if (!options.create) continue;
    auto created = core_->create_window(options);
    if (!created)
      return fail("failed to create window `" + options.label + "`: " + created.error());
  }
  if (core_->setup_hook) {
    AppHandle app = handle();
    if (auto done = core_->setup_hook(app); !done) return fail("setup failed: " + done.error());
  }
  core_->run_event({RunEvent::Kind::ready, 0}, callback);
  return {};
}

void App::finish(const RunCallback& callback) {
  core_->run_event({RunEvent::Kind::exit, core_->exit_code.load()}, callback);
}

// If start fails, this prints the reason and returns 1 without entering the loop or sending the
// exit event. Otherwise it blocks in the loop, then sends the exit event and returns the stored
// code.
int App::run(const RunCallback& callback) {
  if (auto started = start(callback); !started) {
    // Nothing is on screen yet, so this is the only trace of why.
    std::fprintf(stderr, "failed to start the application: %s\n", started.error().c_str());
    std::fflush(stderr);
    return 1;
  }
  core_->backend->main_loop().run();
  finish(callback);
  return core_->exit_code.load();
}

// ---- Backend ----

std::vector<Plugin> Backend::builtin_plugins() {
  return {};
}

// ---- Builder ----

Builder& Builder::on_menu_event(MenuHook hook) {
  menu_hook_ = std::move(hook);
  return *this;
}
Builder& Builder::on_tray_event(TrayHook hook) {
  tray_hook_ = std::move(hook);
  return *this;
}
Builder& Builder::on_window_event(WindowHook hook) {
  window_hook_ = std::move(hook);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_hook_ = std::move(hook);
  return *this;
}
Builder& Builder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}

Result<App> Builder::build(Context context, std::shared_ptr<Backend> backend) {
  // A failure stored earlier in failure_ wins over everything else.
  if (failure_) return fail(*failure_);
  if (!backend) return fail("no backend");
  auto core = std::make_shared<detail::AppCore>();
  core->context = std::move(context);
  core->backend = std::move(backend);
  core->states = states_;
  core->menu_hook = std::move(menu_hook_);
  core->tray_hook = std::move(tray_hook_);
  core->window_hook = std::move(window_hook_);
  core->setup_hook = std::move(setup_hook_);
  std::weak_ptr<detail::AppCore> weak = core;
  // The tray callback holds the core weakly, so it never keeps the core alive.
  core->backend->on_tray_host = [weak](TrayHost host) {
    if (auto live = weak.lock())
      live->events.emit(kTrayHostEvent, std::string(tray_host_name(host)));
  };
  core->invoke_handler = std::move(invoke_handler_);
  AppHandle app(core);
  // Built-in plugins register before the program's own, so a program plugin reusing a built-in
  // name fails the build.
  for (Plugin& plugin : core->backend->builtin_plugins())
    if (auto done = app.register_plugin(std::move(plugin)); !done) return fail(done.error());
  for (Plugin& plugin : plugins_)
    if (auto done = app.register_plugin(std::move(plugin)); !done) return fail(done.error());
  // The entries were moved from, so they are cleared.
  plugins_.clear();
  return App(core);
}

}  // namespace shell
