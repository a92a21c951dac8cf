/*
 * Serves the app scheme for WebKit. register_app_scheme installs on_request with a heap-held
 * HostLookup and marks the scheme secure and CORS-enabled. Each request is checked for the app
 * host, mapped through the lookup to the WindowHost of the requesting view, and answered from that
 * host's serve(). The answer is 200 with the served bytes, type and CSP, or 404 with a plain-text
 * reason.
 */
#include "gtk/scheme.hpp"

#include <string>

#include "shell/origin.hpp"

namespace shell::gtk {

namespace {

void respond(WebKitURISchemeRequest* request, int status, const char* reason,
             std::vector<std::uint8_t> body, const std::string& type,
             const std::optional<std::string>& csp) {
  // The body moves to the heap and GBytes points into it without copying. The free function
  // deletes the vector once the last reference to the bytes is dropped, which can be after this
  // function returns, since the stream holds the bytes.
  auto* owned = new std::vector<std::uint8_t>(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(),
      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  // The content type goes in the headers too, or fetch() would not see it.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  if (csp) soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Finishing the request gives WebKit its own references, so the local ones for response, stream
  // and bytes are released here.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void not_found(WebKitURISchemeRequest* request, const std::string& text) {
  respond(request, 404, "Not Found", std::vector<std::uint8_t>(text.begin(), text.end()),
          "text/plain; charset=utf-8", std::nullopt);
}

// Only the origin's own host is served.
bool app_host(const char* uri) {
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const char* host = g_uri_get_host(parsed);
  // The expected host is the origin minus the scheme and its "://", hence the 3. Any explicit port
  // makes the URI foreign.
  std::string expected(kAppOrigin.substr(kAppScheme.size() + 3));
  bool ok = host && expected == host && g_uri_get_port(parsed) == -1;
  g_uri_unref(parsed);
  return ok;
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& lookup = *static_cast<HostLookup*>(data);
  if (!app_host(webkit_uri_scheme_request_get_uri(request))) {
    not_found(request, "unknown host");
    return;
  }
  // The host is picked by the requesting web view, so each window is served by its own WindowHost;
  // a null result means no application serves it.
  auto host = lookup(webkit_uri_scheme_request_get_web_view(request));
  if (!host) {
    not_found(request, "no application");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A request without a path is served as the root.
  auto served = host->serve(path ? path : "/");
  if (!served) {
    not_found(request, served.error());
    return;
  }
  respond(request, 200, "OK", std::move(served->bytes), served->content_type, served->csp);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, HostLookup lookup) {
  std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request,
                                         new HostLookup(std::move(lookup)),
                                         [](gpointer p) { delete static_cast<HostLookup*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace shell::gtk
