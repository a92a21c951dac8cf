// The shell's own plugin namespaces: events, windows, web-view windows, resources and
// the application's identity. Every command here is synchronous.
#include <functional>
#include <map>

#include "app_core.hpp"
#include "shell/origin.hpp"

namespace shell::detail {
namespace {

Json position_json(PhysicalPosition p) {
  return {{"x", p.x}, {"y", p.y}};
}
Json size_json(PhysicalSize s) {
  return {{"width", s.width}, {"height", s.height}};
}

Json monitor_json(const Monitor& m) {
  return {
      {"name", m.name ? Json(*m.name) : Json(nullptr)},
      {"position", position_json(m.position)},
      {"size", size_json(m.size)},
      {"workArea",
       {{"position", position_json(m.work_area_position)}, {"size", size_json(m.work_area_size)}}},
      {"scaleFactor", m.scale_factor}};
}

template <class T, class F>
Result<Json> map_result(const Result<T>& value, F&& to_json) {
  if (!value) return fail(value.error());
  return to_json(*value);
}

const auto as_json = [](const auto& value) { return Json(value); };

Result<Json> status_json(const Status& status) {
  if (!status) return fail(status.error());
  return Json(nullptr);
}

Result<std::string> event_name(Invoke& call) {
  auto name = call.arg<std::string>("event");
  if (!name) return name;
  if (!is_valid_name(*name)) return fail("invalid event name `" + *name + "`");
  return name;
}

Result<Json> page_emit(Invoke& call, AppCore& app, bool targeted) {
  std::optional<std::string> target;
  if (targeted) {
    auto label = call.arg<std::string>("target");
    if (!label) return fail(label.error());
    target = *label;
  }
  auto name = event_name(call);
  if (!name) return fail(name.error());
  auto payload = call.optional_arg<Json>("payload");
  if (!payload) return fail(payload.error());
  if (name->starts_with(kShellEventPrefix))
    return fail("event `" + *name + "` is reserved for the shell");
  Json value = payload->value_or(Json(nullptr));
  if (target)
    app.events.emit_to(*target, *name, value);
  else
    app.events.emit(*name, value);
  return Json(nullptr);
}

bool event_command(AppCore& app, std::string_view command, Invoke& call) {
  if (command == "listen") {
    return run_sync(call, [&](Invoke& c) -> Result<Json> {
      auto name = event_name(c);
      if (!name) return fail(name.error());
      auto handler = c.arg<Channel>("handler");
      if (!handler) return fail(handler.error());
      return Json(app.events.listen_page(*name, *handler));
    });
  }
  if (command == "unlisten") {
    return run_sync(call, [&](Invoke& c) -> Result<Json> {
      auto id = c.arg<std::uint64_t>("eventId");
      if (!id) return fail(id.error());
      if (c.page()) app.events.unlisten_page(*id, *c.page());
      return Json(nullptr);
    });
  }
  if (command == "emit") return run_sync(call, [&](Invoke& c) { return page_emit(c, app, false); });
  if (command == "emit_to")
    return run_sync(call, [&](Invoke& c) { return page_emit(c, app, true); });
  return false;
}

using WindowCommand = std::function<Result<Json>(Window&)>;

const std::map<std::string, WindowCommand, std::less<>>& window_commands() {
  static const std::map<std::string, WindowCommand, std::less<>> table = {
      {"show", [](Window& w) { return status_json(w.show()); }},
      {"hide", [](Window& w) { return status_json(w.hide()); }},
      {"close", [](Window& w) { return status_json(w.close()); }},
      {"unminimize", [](Window& w) { return status_json(w.unminimize()); }},
      {"set_focus", [](Window& w) { return status_json(w.set_focus()); }},
      {"is_minimized", [](Window& w) { return map_result(w.is_minimized(), as_json); }},
      {"is_maximized", [](Window& w) { return map_result(w.is_maximized(), as_json); }},
      {"is_fullscreen", [](Window& w) { return map_result(w.is_fullscreen(), as_json); }},
      {"is_visible", [](Window& w) { return map_result(w.is_visible(), as_json); }},
      {"is_focused", [](Window& w) { return map_result(w.is_focused(), as_json); }},
      {"title", [](Window& w) { return map_result(w.title(), as_json); }},
      {"scale_factor", [](Window& w) { return map_result(w.scale_factor(), as_json); }},
      {"outer_position", [](Window& w) { return map_result(w.outer_position(), position_json); }},
      {"inner_position", [](Window& w) { return map_result(w.inner_position(), position_json); }},
      {"outer_size", [](Window& w) { return map_result(w.outer_size(), size_json); }},
      {"inner_size", [](Window& w) { return map_result(w.inner_size(), size_json); }},
      {"current_monitor",
       [](Window& w) {
         return map_result(w.current_monitor(), [](const std::optional<Monitor>& m) {
           return m ? monitor_json(*m) : Json(nullptr);
         });
       }},
      {"primary_monitor",
       [](Window& w) {
         return map_result(w.primary_monitor(), [](const std::optional<Monitor>& m) {
           return m ? monitor_json(*m) : Json(nullptr);
         });
       }},
      {"available_monitors",
       [](Window& w) {
         return map_result(w.available_monitors(), [](const std::vector<Monitor>& all) {
           Json list = Json::array();
           for (const Monitor& m : all) list.push_back(monitor_json(m));
           return list;
         });
       }},
  };
  return table;
}

bool window_command(AppCore& app, std::string_view command, Invoke& call) {
  if (command == "get_all_windows") {
    return run_sync(call, [&](Invoke&) -> Result<Json> {
      Json labels = Json::array();
      for (const auto& w : app.handle().windows()) labels.push_back(w->label());
      return labels;
    });
  }
  auto it = window_commands().find(command);
  if (it == window_commands().end()) return false;
  return run_sync(call, [&](Invoke& c) -> Result<Json> {
    auto label = c.arg<std::string>("label");
    if (!label) return fail(label.error());
    auto window = app.find_window(*label);
    if (!window) return fail("window `" + *label + "` not found");
    return it->second(*window);
  });
}

bool webview_command(AppCore& app, std::string_view command, Invoke& call) {
  if (command == "create_webview_window") {
    return run_sync(call, [&](Invoke& c) -> Result<Json> {
      auto options = c.arg<Json>("options");
      if (!options) return fail(options.error());
      auto parsed = window_options_from_json(*options);
      if (!parsed) return fail(parsed.error());
      auto created = app.create_window(*parsed);
      if (!created) return fail(created.error());
      return Json(nullptr);
    });
  }
  if (command == "get_all_webviews") {
    return run_sync(call, [&](Invoke&) -> Result<Json> {
      Json list = Json::array();
      for (const auto& w : app.handle().windows())
        list.push_back({{"label", w->label()}, {"windowLabel", w->label()}});
      return list;
    });
  }
  return false;
}

bool app_command(AppCore& app, std::string_view command, Invoke& call) {
  const Context& context = app.context;
  const std::string* text = command == "version"      ? &context.version
                            : command == "name"       ? &context.product_name
                            : command == "identifier" ? &context.identifier
                                                      : nullptr;
  if (!text) return false;
  return run_sync(call, [&](Invoke&) -> Result<Json> { return Json(*text); });
}

// Every plugin that holds resources is asked in turn; unknown ids are ignored.
bool resources_command(AppCore& app, std::string_view command, Invoke& call) {
  if (command != "close") return false;
  return run_sync(call, [&](Invoke& c) -> Result<Json> {
    auto rid = c.arg<std::uint64_t>("rid");
    if (!rid) return fail(rid.error());
    const ResourceOwner owner = c.page();
    for (const auto& plugin : app.plugin_snapshot())
      if (plugin->close_resource && plugin->close_resource(owner, *rid)) break;
    return Json(nullptr);
  });
}

}  // namespace

bool invoke_core_command(AppCore& app, std::string_view plugin, std::string_view command,
                         Invoke& call) {
  if (plugin == "resources") return resources_command(app, command, call);
  if (plugin == "event") return event_command(app, command, call);
  if (plugin == "window") return window_command(app, command, call);
  if (plugin == "webview") return webview_command(app, command, call);
  if (plugin == "app") return app_command(app, command, call);
  return false;
}

}  // namespace shell::detail
