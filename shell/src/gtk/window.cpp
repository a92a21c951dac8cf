/*
 * WebWindow puts one WebKitWebView in a GtkWindow. It sends the page's IPC messages to the host
 * and its cookie notifications to the backend, and it tracks the current document as a GtkPage
 * that it replaces at each committed load. Static GTK signal handlers get `this` as data. They
 * keep the minimized, fullscreen and focus state, and they merge configure events into posted
 * geometry checks that report resizes and moves in physical pixels. on_destroy is where the
 * widgets are let go after a close, and after it every operation fails through usable(). When the
 * web process ends, the page is unloaded and the start URL is loaded again on the loop, unless
 * reload_after_web_process_end refuses.
 */
#include "gtk/window.hpp"

#include <algorithm>
#include <cmath>

#include "gtk/backend.hpp"
#include "gtk/bridge.hpp"
#include "gtk/monitors.hpp"
#include "gtk/navigation.hpp"
#include "gtk/web_process.hpp"
#include "shell/ipc.hpp"
#include "shell/log.hpp"
#include "shell/origin.hpp"

namespace shell::gtk {

namespace {

// Target named by every log line this file writes.
constexpr std::string_view kLogTarget = "shell::gtk";

// Rounds to the nearest int and clamps to at least 1, so GTK never gets a zero or negative size:
// 0.4 gives 1 and 799.6 gives 800.
int logical(double value) {
  return std::max(1, static_cast<int>(std::lround(value)));
}

}  // namespace

// Only stores options and references; no widget exists until open() runs, so every operation
// before that fails usable().
WebWindow::WebWindow(const WindowOptions& options, std::weak_ptr<WindowHost> host,
                     GtkBackend& backend)
    : Window(options.label), options_(options), host_(std::move(host)), backend_(backend) {}

// When on_destroy has already run, window_, view_ and content_ are null, and only the page is
// unloaded here.
WebWindow::~WebWindow() {
  if (page_) page_->unload();
  if (window_) {
    // Handlers go before the widget is destroyed, so the destroy signal cannot reach on_destroy,
    // which calls shared_from_this on an object whose owners are already gone.
    g_signal_handlers_disconnect_by_data(window_, this);
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(window_);
  }
  if (content_) g_object_unref(content_);
}

// Must run once the window is owned by a shared_ptr: weak_from_this would otherwise be empty and
// every callback would see a closed window. The content manager and its script come first because
// the view takes the manager at construction.
void WebWindow::open() {
  content_ = webkit_user_content_manager_new();
  // The init script, carrying the cookie snapshot of this moment, runs at document start in the
  // top frame of each load.
  install_user_script(backend_.cookie_snapshot());
  std::weak_ptr<WebWindow> weak = weak_from_this();
  // The callbacks hold only a weak pointer, so they never keep the window alive, and they answer
  // with an error once it or its host is gone.
  connect_ipc(content_, [weak](std::string text, std::function<void(std::string)> reply) {
    auto self = weak.lock();
    auto host = self ? self->host_.lock() : nullptr;
    if (!self || !host || !self->page_) {
      reply(err_reply("invalid IPC message: the window is closed"));
      return;
    }
    // The page that is loaded now sent it: a document's messages stop when
    // the next one commits.
    host->ipc(self->page_, text, std::move(reply));
  });
  // A cookie change from the page reaches the backend only while the loaded document is the app's
  // own content; other pages' notifications are dropped.
  connect_notifications(content_, kCookieHandler, [weak](std::string text) {
    auto self = weak.lock();
    if (self && self->page_ && self->page_->own_content())
      self->backend_.cookie_changed(text, *self);
  });

  // The view shares the backend's web context and settings and is marked as automated when the
  // backend runs a WebDriver session.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", backend_.web_context(),
                                       "user-content-manager", content_, "settings",
                                       backend_.settings(), "is-controlled-by-automation",
                                       backend_.automation() ? TRUE : FALSE, nullptr));
  // URLs that guard_navigation keeps out of this view go to open_in_browser; after the window is
  // gone the callback does nothing.
  guard_navigation(view_, [weak](std::string url) {
    if (auto self = weak.lock()) self->open_in_browser(url);
  });
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  gtk_widget_grab_focus(GTK_WIDGET(view_));  // keys reach the page from the start
  // Options are applied before the signal handlers exist.
  apply_options();
  connect_signals();
  // The last known geometry starts as the requested one, so the first check reports a resize or
  // move only when GTK's real geometry differs: a width of 800 at scale 2 starts as 1600.
  int s = scale();
  last_size_ = {static_cast<std::uint32_t>(logical(options_.width) * s),
                static_cast<std::uint32_t>(logical(options_.height) * s)};
  // Without both x and y, last_position_ keeps its default value.
  if (options_.x && options_.y)
    last_position_ = {logical(*options_.x) * s, logical(*options_.y) * s};
  // The same resolved URL is loaded again after a web process ends.
  webkit_web_view_load_uri(view_, resolve_app_url(options_.url).c_str());
}

// Sizes and positions given to GTK here are in application pixels, not multiplied by the scale.
void WebWindow::apply_options() {
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_window_set_title(w, options_.title.c_str());
  gtk_window_set_default_size(w, logical(options_.width), logical(options_.height));
  if (!options_.resizable) {
    // A window that cannot be resized takes its content's size request.
    gtk_widget_set_size_request(GTK_WIDGET(view_), logical(options_.width),
                                logical(options_.height));
    gtk_window_set_resizable(w, FALSE);
  }
  GdkGeometry hints{};
  int mask = 0;
  // One bound is enough to set the minimum hint; a missing minimum becomes 1.
  if (options_.min_width || options_.min_height) {
    hints.min_width = options_.min_width ? logical(*options_.min_width) : 1;
    hints.min_height = options_.min_height ? logical(*options_.min_height) : 1;
    mask |= GDK_HINT_MIN_SIZE;
  }
  // A missing maximum becomes G_MAXSHORT, the largest value the hint takes, so that side is in
  // effect unbounded.
  if (options_.max_width || options_.max_height) {
    hints.max_width = options_.max_width ? logical(*options_.max_width) : G_MAXSHORT;
    hints.max_height = options_.max_height ? logical(*options_.max_height) : G_MAXSHORT;
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask) gtk_window_set_geometry_hints(w, nullptr, &hints, GdkWindowHints(mask));
  // A position given in full wins over centering. Coordinates are only rounded, not clamped like
  // sizes, so zero and negative positions stay.
  if (options_.x && options_.y)
    gtk_window_move(w, static_cast<int>(std::lround(*options_.x)),
                    static_cast<int>(std::lround(*options_.y)));
  else if (options_.center)
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(w, options_.decorations);
  gtk_window_set_deletable(w, options_.closable);
  gtk_window_set_keep_above(w, options_.always_on_top);
  gtk_window_set_skip_taskbar_hint(w, options_.skip_taskbar);
  gtk_window_set_focus_on_map(w, options_.focus);
  // These run before the window is shown; GTK applies them when the window is mapped.
  if (options_.maximized) gtk_window_maximize(w);
  if (options_.fullscreen) gtk_window_fullscreen(w);
}

// Removes every script first because this is the only one the manager holds. A new snapshot takes
// effect from the next load, not in the document already loaded.
void WebWindow::install_user_script(const Json& cookies) {
  webkit_user_content_manager_remove_all_scripts(content_);
  std::string source = init_script(label(), cookies);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  // The content manager keeps its own reference, so ours is released here.
  webkit_user_script_unref(script);
}

// Every handler gets `this` as data, which lets the destructor and on_destroy remove them all at
// once by data.
void WebWindow::connect_signals() {
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(on_active), this);
  g_signal_connect(window_, "realize", G_CALLBACK(on_realize), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_crash), this);
  // A WebDriver session closes its browsing context through the view.
  if (backend_.automation())
    g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                       (void)static_cast<WebWindow*>(self)->close();
                     }),
                     this);
}

// ---- signals ----

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  // Holding a shared pointer keeps the window alive while request_close runs, even if the shell
  // drops its own reference meanwhile.
  auto self = static_cast<WebWindow*>(data)->shared_from_this();
  self->request_close();
  return TRUE;  // the shell decides; GTK never closes by itself
}

void WebWindow::on_destroy(GtkWidget*, gpointer data) {
  // The raw pointer stays at hand because handlers were connected with it as data.
  auto* raw = static_cast<WebWindow*>(data);
  // Keep the object alive while the shell drops it from its tables.
  auto self = raw->shared_from_this();
  // Makes teardown run only once, even if destroy is emitted again.
  if (self->closed_) return;
  self->closed_ = true;
  if (self->page_) self->page_->unload();
  // No later signal from the dying widgets may reach this object.
  g_signal_handlers_disconnect_by_data(self->window_, raw);
  if (self->view_) g_signal_handlers_disconnect_by_data(self->view_, raw);
  // Null widgets make usable() fail from here on and let the destructor skip the widget teardown.
  self->window_ = nullptr;
  self->view_ = nullptr;
  // The last reference to a closed window may go on any thread: let go of
  // WebKit objects here, on the main thread.
  if (self->content_) g_object_unref(self->content_);
  self->content_ = nullptr;
  // The destroyed event goes out last, when the object no longer refers to any widget.
  self->dispatch_event(WindowEvent::destroyed());
}

// Only schedules a check; FALSE lets GTK go on handling the event.
gboolean WebWindow::on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<WebWindow*>(data)->schedule_geometry_check();
  return FALSE;
}

gboolean WebWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  // Only minimized and fullscreen are cached from the event; is_maximized asks GTK each time.
  self->minimized_ = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
  self->fullscreen_ = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
  self->schedule_geometry_check();
  return FALSE;
}

void WebWindow::on_active(GObject*, GParamSpec*, gpointer data) {
  auto self = static_cast<WebWindow*>(data)->shared_from_this();
  // Reads GTK's actual activity and compares it with the cached value, so repeated notifications
  // with the same value send no event.
  bool active = self->window_ && gtk_window_is_active(GTK_WINDOW(self->window_));
  if (active == self->focused_) return;
  self->focused_ = active;
  self->dispatch_event(WindowEvent::focus(active));
}

void WebWindow::on_realize(GtkWidget*, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  // With both buttons allowed the window manager's defaults stay.
  if (self->options_.maximizable && self->options_.minimizable) return;
  // With GDK_FUNC_ALL set, the other bits name what the window manager must not offer.
  int functions = GDK_FUNC_ALL;
  if (!self->options_.maximizable) functions |= GDK_FUNC_MAXIMIZE;
  if (!self->options_.minimizable) functions |= GDK_FUNC_MINIMIZE;
  // The GdkWindow exists only once the widget is realized, which is why this runs in the realize
  // handler.
  gdk_window_set_functions(gtk_widget_get_window(self->window_), GdkWMFunction(functions));
}

void WebWindow::on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // Only the committed stage starts a new document; earlier stages keep the current page.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto self = static_cast<WebWindow*>(data)->shared_from_this();
  // The old page is unloaded before it is replaced, so replies and scripts still aimed at it find
  // it dead.
  if (self->page_) self->page_->unload();
  // A null URI becomes an empty URL for the page.
  const char* uri = webkit_web_view_get_uri(view);
  self->page_ = std::make_shared<GtkPage>(self->label(), uri ? uri : "", self->weak_from_this(),
                                          self->backend_.loop());
}

void WebWindow::on_crash(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto self = static_cast<WebWindow*>(data)->shared_from_this();
  // The document died with its process, so its page is unloaded whether or not the window reloads.
  if (self->page_) self->page_->unload();
  std::string ended = "Web process of window `" + self->label() + "` ended (" +
                      std::string(web_process_end_reason(reason)) + ")";
  // The count logged includes this end: a fourth end within 60 s logs "4 times within 60 s", and
  // the window is left as it is.
  if (!reload_after_web_process_end(self->process_ends_, ProcessClock::now())) {
    log::write(log::Level::error, kLogTarget,
               ended + " " + std::to_string(self->process_ends_.size()) + " times within " +
                   std::to_string(kWebProcessReloadWindow.count()) +
                   " s; not loading its page again");
    return;
  }
  log::warn(kLogTarget, ended + "; loading its page again");
  // Outside WebKit's signal; the page starts as it did when the window opened.
  self->backend_.loop().post([weak = self->weak_from_this()] {
    auto window = weak.lock();
    if (window && window->view_)
      webkit_web_view_load_uri(window->view_, resolve_app_url(window->options_.url).c_str());
  });
}

// ---- geometry events ----

void WebWindow::schedule_geometry_check() {
  // The flag merges a burst of configure and state events into one posted check.
  if (geometry_check_scheduled_) return;
  geometry_check_scheduled_ = true;
  // One look per burst of configure events, once GTK has taken them in.
  backend_.loop().post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->check_geometry();
  });
}

void WebWindow::check_geometry() {
  // Cleared first, so that events arriving while this check runs schedule a fresh one.
  geometry_check_scheduled_ = false;
  if (closed_) return;
  auto size = inner_size();
  auto position = outer_position();
  // Keeps the window alive through dispatch_event, whose handlers may drop every other reference.
  auto self = shared_from_this();
  // The sizes are compared in physical pixels; a failed read (a closed window) reports nothing.
  if (size && *size != last_size_) {
    last_size_ = *size;
    dispatch_event(WindowEvent::resized(*size));
  }
  // closed_ is tested again because a handler of the resize event may have closed the window.
  if (position && *position != last_position_ && !closed_) {
    last_position_ = *position;
    dispatch_event(WindowEvent::moved(*position));
  }
}

// ---- operations ----

Status WebWindow::usable() const {
  // Both conditions are set by on_destroy; every public operation starts with this check.
  if (closed_ || !window_) return fail("window `" + label() + "` is closed");
  return {};
}

// GTK's scale is an integer. It is clamped to at least 1 and is 1 when there is no widget, so
// multiplying and dividing by it is always defined.
int WebWindow::scale() const {
  return window_ ? std::max(gtk_widget_get_scale_factor(window_), 1) : 1;
}

Status WebWindow::show() {
  if (auto ok = usable(); !ok) return ok;
  gtk_widget_show(window_);
  return {};
}

Status WebWindow::hide() {
  if (auto ok = usable(); !ok) return ok;
  gtk_widget_hide(window_);
  return {};
}

// Destroying the widget runs on_destroy synchronously, which marks the window closed and sends the
// destroyed event.
Status WebWindow::close() {
  if (auto ok = usable(); !ok) return ok;
  gtk_widget_destroy(window_);  // on_destroy reports it
  return {};
}

Status WebWindow::unminimize() {
  if (auto ok = usable(); !ok) return ok;
  gtk_window_deiconify(GTK_WINDOW(window_));
  return {};
}

Status WebWindow::set_focus() {
  if (auto ok = usable(); !ok) return ok;
  gtk_window_present(GTK_WINDOW(window_));
  return {};
}

Status WebWindow::maximize() {
  if (auto ok = usable(); !ok) return ok;
  gtk_window_maximize(GTK_WINDOW(window_));
  return {};
}

// Answers from the state cached by the last window-state-event, not from a fresh query.
Result<bool> WebWindow::is_minimized() const {
  if (auto ok = usable(); !ok) return fail(ok.error());
  return minimized_;
}

Result<bool> WebWindow::is_maximized() const {
  if (auto ok = usable(); !ok) return fail(ok.error());
  return static_cast<bool>(gtk_window_is_maximized(GTK_WINDOW(window_)));
}

Result<bool> WebWindow::is_fullscreen() const {
  if (auto ok = usable(); !ok) return fail(ok.error());
  return fullscreen_;
}

Result<bool> WebWindow::is_visible() const {
  if (auto ok = usable(); !ok) return fail(ok.error());
  return static_cast<bool>(gtk_widget_get_visible(window_));
}

Result<bool> WebWindow::is_focused() const {
  if (auto ok = usable(); !ok) return fail(ok.error());
  return static_cast<bool>(gtk_window_is_active(GTK_WINDOW(window_)));
}

Result<std::string> WebWindow::title() const {
  if (auto ok = usable(); !ok) return fail(ok.error());
  const char* t = gtk_window_get_title(GTK_WINDOW(window_));
  return std::string(t ? t : "");
}

Result<double> WebWindow::scale_factor() const {
  if (auto ok = usable(); !ok) return fail(ok.error());
  return static_cast<double>(scale());
}

// GTK's position times the scale: (100, 50) at scale 2 gives (200, 100).
Result<PhysicalPosition> WebWindow::outer_position() const {
  if (auto ok = usable(); !ok) return fail(ok.error());
  // With the default gravity this is the frame's top-left corner.
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  int s = scale();
  return PhysicalPosition{x * s, y * s};
}

// Before the window is realized there is no client area to ask, so the frame position stands in
// for it.
Result<PhysicalPosition> WebWindow::inner_position() const {
  if (auto ok = usable(); !ok) return fail(ok.error());
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (!gdk) return outer_position();
  int x = 0, y = 0;
  gdk_window_get_origin(gdk, &x, &y);
  int s = scale();
  return PhysicalPosition{x * s, y * s};
}

// Sizes are clamped at 0 before the unsigned conversion so a negative value cannot wrap around.
Result<PhysicalSize> WebWindow::inner_size() const {
  if (auto ok = usable(); !ok) return fail(ok.error());
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  auto s = static_cast<std::uint32_t>(scale());
  return PhysicalSize{static_cast<std::uint32_t>(std::max(w, 0)) * s,
                      static_cast<std::uint32_t>(std::max(h, 0)) * s};
}

Result<PhysicalSize> WebWindow::outer_size() const {
  if (auto ok = usable(); !ok) return fail(ok.error());
  GdkWindow* gdk = gtk_widget_get_window(window_);
  // Frame extents are asked only of a mapped window; before that the inner size is returned as the
  // outer one.
  if (!gdk || !gtk_widget_get_mapped(window_)) return inner_size();
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk, &frame);
  auto s = static_cast<std::uint32_t>(scale());
  return PhysicalSize{static_cast<std::uint32_t>(std::max(frame.width, 0)) * s,
                      static_cast<std::uint32_t>(std::max(frame.height, 0)) * s};
}

// Converts back to application pixels: a width of 1601 at scale 2 gives 800.5, which rounds to
// 801.
Status WebWindow::set_inner_size(PhysicalSize size) {
  if (auto ok = usable(); !ok) return ok;
  double s = scale();
  int w = logical(size.width / s);
  int h = logical(size.height / s);
  // A window that cannot be resized follows its content's size request, so that request moves too.
  if (!options_.resizable) gtk_widget_set_size_request(GTK_WIDGET(view_), w, h);
  gtk_window_resize(GTK_WINDOW(window_), w, h);
  return {};
}

// A position of 301 at scale 2 gives 150.5, which lround moves away from zero to 151.
Status WebWindow::set_outer_position(PhysicalPosition position) {
  if (auto ok = usable(); !ok) return ok;
  double s = scale();
  gtk_window_move(GTK_WINDOW(window_), static_cast<int>(std::lround(position.x / s)),
                  static_cast<int>(std::lround(position.y / s)));
  return {};
}

// Uses the GdkWindow once realized and the window's position point before that.
Result<std::optional<Monitor>> WebWindow::current_monitor() const {
  if (auto ok = usable(); !ok) return fail(ok.error());
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkMonitor* monitor = nullptr;
  if (GdkWindow* gdk = gtk_widget_get_window(window_)) {
    monitor = gdk_display_get_monitor_at_window(display, gdk);
  } else {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    monitor = gdk_display_get_monitor_at_point(display, x, y);
  }
  // No monitor is an empty optional, not an error.
  if (!monitor) return std::optional<Monitor>();
  return std::optional<Monitor>(monitor_info(monitor));
}

Result<std::optional<Monitor>> WebWindow::primary_monitor() const {
  if (auto ok = usable(); !ok) return fail(ok.error());
  return gtk::primary_monitor(gtk_widget_get_display(window_));
}

Result<std::vector<Monitor>> WebWindow::available_monitors() const {
  if (auto ok = usable(); !ok) return fail(ok.error());
  return all_monitors(gtk_widget_get_display(window_));
}

// ---- scripts ----

void WebWindow::open_in_browser(const std::string& url) {
  // Without a host or a loaded page the link is dropped.
  auto host = host_.lock();
  if (!host || !page_) return;
  // As the page's own link handler does it: the access checks and the
  // opener's scope apply.
  Json message = {{"cmd", "plugin:opener|open_url"}, {"args", {{"url", url}, {"with", nullptr}}}};
  // Only an error reply is logged; a reply that is not JSON parses to a discarded value and is
  // ignored.
  host->ipc(page_, to_json_text(message), [](std::string reply) {
    Json answer = Json::parse(reply, nullptr, false);
    if (answer.is_object() && answer.contains("err") && answer["err"].is_string())
      log::warn(kLogTarget, "Failed to open link: " + answer["err"].get<std::string>());
  });
}

bool WebWindow::evaluate_in(const GtkPage& page, const std::string& script,
                            GAsyncReadyCallback done, gpointer data) {
  // The page is matched by address, so a script meant for a document that has since been replaced
  // is refused.
  if (!view_ || page_.get() != &page) return false;
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, done, data);
  return true;
}

void WebWindow::set_cookies(const Json& snapshot) {
  // Only before on_destroy, while the content manager still exists.
  if (content_) install_user_script(snapshot);
}

void WebWindow::sync_cookie(const Json& change) {
  // Only a live page showing the app's own content gets the change.
  if (page_ && page_->alive() && page_->own_content()) page_->evaluate(cookie_sync_script(change));
}

}  // namespace shell::gtk
