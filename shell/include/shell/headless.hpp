#pragma once
// A backend without a display, for tests: a plain main loop, windows that
// keep their geometry in memory, and pages that record what they receive.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/main_loop.hpp"
#include "shell/window.hpp"

namespace shell::headless {

class Loop : public MainLoop {
 public:
  Loop();  // the constructing thread is the main thread
  void post(std::function<void()> job) override;
  bool is_main_thread() const override;
  void run() override;
  void quit() override;

  // Runs queued jobs on this thread until `done` holds; false on time-out.
  bool run_until(const std::function<bool()>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Runs the jobs queued so far.
  void run_pending();

 private:
  bool run_one(std::unique_lock<std::mutex>& guard);

  std::thread::id main_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool quit_ = false;
};

struct Delivery {
  std::uint64_t channel;
  std::uint64_t index;
  Json message;
  std::string text;  // as the sender wrote it
};

class HeadlessPage : public Page, public std::enable_shared_from_this<HeadlessPage> {
 public:
  HeadlessPage(std::string window_label, std::string url, std::weak_ptr<WindowHost> host,
               Loop& loop);

  const std::string& window_label() const override { return label_; }
  bool own_content() const override;
  bool alive() const override { return alive_; }
  bool deliver(std::uint64_t channel, std::uint64_t index, std::string_view message) override;

  const std::string& url() const { return url_; }
  void unload() { alive_ = false; }

  // Posts {"cmd", "args"} as the page would and waits for the reply.
  Json call(std::string_view command, const Json& args = Json::object());
  // Posts a raw message text and waits for the reply text.
  std::string call_text(std::string_view message);

  // A call whose reply is awaited later.
  struct Pending {
    std::shared_ptr<std::optional<std::string>> reply =
        std::make_shared<std::optional<std::string>>();
    bool ready() const { return reply->has_value(); }
    Json value() const { return ready() ? Json::parse(**reply) : Json(nullptr); }
  };
  Pending start_call(std::string_view command, const Json& args = Json::object());

  std::vector<Delivery> deliveries() const;
  // The messages of one channel in delivery order.
  std::vector<Json> messages(std::uint64_t channel) const;

 private:
  std::string label_;
  std::string url_;
  std::weak_ptr<WindowHost> host_;
  Loop& loop_;
  std::atomic<bool> alive_{true};
  mutable std::mutex lock_;
  std::vector<Delivery> deliveries_;
};

class HeadlessWindow : public Window {
 public:
  HeadlessWindow(const WindowOptions& options, std::vector<Monitor> monitors,
                 std::weak_ptr<WindowHost> host, Loop& loop);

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

  std::shared_ptr<HeadlessPage> headless_page() const { return page_; }
  const WindowOptions& options() const { return options_; }
  bool closed() const { return closed_; }

  // What a user or window manager does.
  void user_close();  // the close button: a close request
  void minimize();
  void set_fullscreen(bool on);
  void lose_focus();
  void reload();  // a new page replaces the current one
  void set_monitors(std::vector<Monitor> monitors) { monitors_ = std::move(monitors); }

  // Frame size around the inner area (outer = inner + frame).
  static constexpr std::uint32_t kFrameWidth = 2;
  static constexpr std::uint32_t kTitleBarHeight = 30;

 private:
  Status alive() const;
  void emit(WindowEvent event) { dispatch_event(event); }

  WindowOptions options_;
  std::vector<Monitor> monitors_;
  std::weak_ptr<WindowHost> host_;
  Loop& loop_;
  std::shared_ptr<HeadlessPage> page_;
  double scale_ = 1.0;
  PhysicalPosition position_;
  PhysicalSize size_;
  bool visible_ = false;
  bool minimized_ = false;
  bool maximized_ = false;
  bool fullscreen_ = false;
  bool focused_ = false;
  bool closed_ = false;
};

class Backend : public shell::Backend {
 public:
  Backend();
  MainLoop& main_loop() override { return loop_; }
  Loop& loop() { return loop_; }
  Result<std::shared_ptr<Window>> create_window(const WindowOptions& options,
                                                std::shared_ptr<WindowHost> host) override;

  // The monitors new windows see; one 1920 x 1080 screen by default.
  void set_monitors(std::vector<Monitor> monitors) { monitors_ = std::move(monitors); }
  // The window most recently created with that label.
  std::shared_ptr<HeadlessWindow> window(std::string_view label) const;

 private:
  Loop loop_;
  std::vector<Monitor> monitors_;
  std::vector<std::shared_ptr<HeadlessWindow>> created_;
};

}  // namespace shell::headless
