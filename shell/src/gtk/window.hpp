#pragma once
// A shell window on GTK: one GtkWindow holding one WebKitWebView. Geometry
// is reported in physical pixels (GTK's application pixels times the scale).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "gtk/page.hpp"
#include "gtk/web_process.hpp"
#include "shell/window.hpp"

namespace shell::gtk {

class GtkBackend;

class WebWindow : public Window, public std::enable_shared_from_this<WebWindow> {
 public:
  WebWindow(const WindowOptions& options, std::weak_ptr<WindowHost> host, GtkBackend& backend);
  ~WebWindow() override;

  // Builds the widgets and starts loading the page; the window stays hidden.
  void open();

  Status show() override;
  Status hide() override;
  Status close() override;
  Status unminimize() override;
  Status set_focus() override;
  Status maximize() override;
  Result<bool> is_minimized() const override;
  Result<bool> is_maximized() const override;
  Result<bool> is_fullscreen() const override;
  Result<bool> is_visible() const override;
  Result<bool> is_focused() const override;
  Result<std::string> title() const override;
  Result<double> scale_factor() const override;
  Result<PhysicalPosition> outer_position() const override;
  Result<PhysicalPosition> inner_position() const override;
  Result<PhysicalSize> inner_size() const override;
  Result<PhysicalSize> outer_size() const override;
  Status set_inner_size(PhysicalSize size) override;
  Status set_outer_position(PhysicalPosition position) override;
  Result<std::optional<Monitor>> current_monitor() const override;
  Result<std::optional<Monitor>> primary_monitor() const override;
  Result<std::vector<Monitor>> available_monitors() const override;
  std::shared_ptr<Page> page() const override { return page_; }

  std::shared_ptr<GtkPage> gtk_page() const { return page_; }
  GtkWindow* gtk_window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }
  WebKitWebView* web_view() const { return view_; }
  std::shared_ptr<WindowHost> host() const { return host_.lock(); }
  bool closed() const { return closed_; }

  // Runs a script in `page` when it is still this window's page (true), and
  // then calls `done` with `data`, if given.
  bool evaluate_in(const GtkPage& page, const std::string& script,
                   GAsyncReadyCallback done = nullptr, gpointer data = nullptr);
  // Pages loaded from now on start with this cookie snapshot.
  void set_cookies(const Json& snapshot);
  // Hands a cookie change to the live page (when it is the app's own).
  void sync_cookie(const Json& change);
  // A link the user opened in a new window: to the browser, through the
  // URL opener as the page's own link handler would call it.
  void open_in_browser(const std::string& url);

 private:
  Status usable() const;
  int scale() const;
  void apply_options();
  void install_user_script(const Json& cookies);
  void connect_signals();
  void schedule_geometry_check();
  void check_geometry();

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static void on_active(GObject*, GParamSpec*, gpointer self);
  static void on_realize(GtkWidget*, gpointer self);
  static void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_crash(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);

  WindowOptions options_;
  std::weak_ptr<WindowHost> host_;
  GtkBackend& backend_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::shared_ptr<GtkPage> page_;
  bool closed_ = false;
  bool minimized_ = false;
  bool fullscreen_ = false;
  bool focused_ = false;
  bool geometry_check_scheduled_ = false;
  PhysicalPosition last_position_;
  PhysicalSize last_size_;
  // When the web process ended lately: past a few, the page stays down.
  std::vector<ProcessClock::time_point> process_ends_;
};

}  // namespace shell::gtk
