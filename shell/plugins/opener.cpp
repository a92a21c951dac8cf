/*
 * Opens a URL with the desktop's default handler through GIO, but only after the URL parses and
 * lies inside the command's scope. plugin exposes open_url as the command
 * 'plugin:opener|open_url'. The launcher is passed in and receives the parsed href; launch_default
 * is the GIO one.
 */
#include "plugins/opener.hpp"

#include <gio/gio.h>

#include "plugins/http.hpp"

namespace shell::opener {

Status launch_default(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  // The GError's message is copied before the error is freed; when there is no error object, a
  // generic text is used.
  std::string text = error ? error->message : "no application can open it";
  if (error) g_error_free(error);
  return fail("failed to open " + uri + ": " + text);
}

Status open_url(std::string_view url, const Json& with, const CommandScope* scope,
                const Launcher& launcher) {
  auto parsed = parse_url(url);
  // A URL that fails to parse, or a call without a scope, gets the same error as a URL outside the
  // scope.
  if (!parsed || !scope || !scope_admits(*scope, *parsed)) return fail(http::scope_error(url));
  if (!with.is_null()) return fail("opening a URL with a chosen program is not supported");
  // The launcher receives the parsed href, not the text as given.
  return launcher(parsed->href);
}

Plugin plugin(Launcher launcher) {
  Plugin out;
  out.name = std::string(kPluginName);
  out.invoke = [launcher = std::move(launcher)](Invoke& call) -> bool {
    // Any other command returns false and is not handled here.
    if (call.command() != "plugin:opener|open_url") return false;
    return run_sync(call, [&](Invoke& c) -> Status {
      auto url = c.arg<std::string>("url");
      if (!url) return fail(url.error());
      auto with = c.optional_arg<Json>("with");
      if (!with) return fail(with.error());
      return open_url(*url, with->value_or(Json(nullptr)),
                      global_scope(c.app().context().capability, kPluginName), launcher);
    });
  };
  return out;
}

}  // namespace shell::opener
