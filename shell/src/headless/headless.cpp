/*
 * A backend that needs no display. Loop is a mutex-guarded job queue, and HeadlessWindow keeps the
 * window state in fields and sends the same events as a real window. HeadlessPage records the
 * messages delivered to it and sends IPC calls to the host. Waiting calls run the loop's jobs on
 * the calling thread until the reply arrives, so host work posted to the loop still gets done.
 * Backend offers one made-up monitor and keeps every window it created, found by label.
 */
#include "shell/headless.hpp"

#include <cmath>

#include "shell/ipc.hpp"
#include "shell/origin.hpp"

namespace shell::headless {

// ---- Loop ----

Loop::Loop() : main_(std::this_thread::get_id()) {}

// The job is pushed under the lock and waiters are woken only after the lock is released.
void Loop::post(std::function<void()> job) {
  {
    std::lock_guard guard(lock_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
}

// The main thread is the one that constructed the Loop.
bool Loop::is_main_thread() const {
  return std::this_thread::get_id() == main_;
}

// The lock is released while the job runs, so the job and other threads can post, and it is held
// again on return as the caller expects.
bool Loop::run_one(std::unique_lock<std::mutex>& guard) {
  if (jobs_.empty()) return false;
  auto job = std::move(jobs_.front());
  jobs_.pop_front();
  guard.unlock();
  job();
  guard.lock();
  return true;
}

// Jobs still queued when quit is set are not run.
void Loop::run() {
  std::unique_lock guard(lock_);
  while (!quit_) {
    if (!run_one(guard)) wake_.wait(guard, [this] { return quit_ || !jobs_.empty(); });
  }
}

void Loop::quit() {
  {
    std::lock_guard guard(lock_);
    quit_ = true;
  }
  wake_.notify_all();
}

// Drains the queue, then tests done without the lock because done may post or read shared state.
// It waits for new jobs until the deadline and tests done one last time at timeout.
bool Loop::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock guard(lock_);
  while (true) {
    while (run_one(guard)) {
    }
    guard.unlock();
    bool finished = done();
    guard.lock();
    if (finished) return true;
    // wait_until is false only when the deadline passes with the queue still empty.
    if (!wake_.wait_until(guard, deadline, [this] { return !jobs_.empty(); })) {
      guard.unlock();
      return done();
    }
  }
}

// Runs only the jobs queued at the start: with two queued and the first posting a third, only two
// run now.
void Loop::run_pending() {
  std::unique_lock guard(lock_);
  std::size_t count = jobs_.size();
  for (std::size_t i = 0; i < count && run_one(guard); ++i) {
  }
}

// ---- HeadlessPage ----

HeadlessPage::HeadlessPage(std::string window_label, std::string url,
                           std::weak_ptr<WindowHost> host, Loop& loop)
    : label_(std::move(window_label)), url_(std::move(url)), host_(std::move(host)), loop_(loop) {}

// Decided from the URL alone.
bool HeadlessPage::own_content() const {
  return is_app_url(url_);
}

// After unload nothing is recorded and false is returned. Text that is not JSON is stored as a
// discarded value beside the raw text.
bool HeadlessPage::deliver(std::uint64_t channel, std::uint64_t index, std::string_view message) {
  if (!alive_) return false;
  std::lock_guard guard(lock_);
  deliveries_.push_back(
      {channel, index, Json::parse(message, nullptr, false), std::string(message)});
  return true;
}

// Returns at once; the reply is filled in when the host answers, or right away with an error when
// there is no host.
HeadlessPage::Pending HeadlessPage::start_call(std::string_view command, const Json& args) {
  Pending pending;
  std::string message = to_json_text(Json{{"cmd", std::string(command)}, {"args", args}});
  auto host = host_.lock();
  if (!host) {
    *pending.reply = err_reply("no host");
    return pending;
  }
  auto reply = pending.reply;
  // The callback holds its own copy of the shared reply slot, so an answer that comes late still
  // has somewhere to go.
  host->ipc(shared_from_this(), message, [reply](std::string text) { *reply = std::move(text); });
  return pending;
}

std::string HeadlessPage::call_text(std::string_view message) {
  auto reply = std::make_shared<std::optional<std::string>>();
  auto host = host_.lock();
  if (!host) return err_reply("no host");
  host->ipc(shared_from_this(), message, [reply](std::string text) { *reply = std::move(text); });
  // Drives the loop on this thread; when the wait times out the caller gets a "no reply" error.
  if (!loop_.run_until([&] { return reply->has_value(); })) return err_reply("no reply");
  return **reply;
}

Json HeadlessPage::call(std::string_view command, const Json& args) {
  Pending pending = start_call(command, args);
  // The error text is parsed so that both outcomes are JSON.
  if (!loop_.run_until([&] { return pending.ready(); })) return Json::parse(err_reply("no reply"));
  return pending.value();
}

// Returns a copy taken under the lock.
std::vector<Delivery> HeadlessPage::deliveries() const {
  std::lock_guard guard(lock_);
  return deliveries_;
}

std::vector<Json> HeadlessPage::messages(std::uint64_t channel) const {
  std::lock_guard guard(lock_);
  std::vector<Json> out;
  for (const Delivery& d : deliveries_)
    if (d.channel == channel) out.push_back(d.message);
  return out;
}

// ---- HeadlessWindow ----

namespace {
// Logical size times scale, rounded: 800 at scale 1.5 gives 1200.
std::uint32_t physical(double logical, double scale) {
  return static_cast<std::uint32_t>(std::lround(logical * scale));
}
}  // namespace

HeadlessWindow::HeadlessWindow(const WindowOptions& options, std::vector<Monitor> monitors,
                               std::weak_ptr<WindowHost> host, Loop& loop)
    : Window(options.label),
      options_(options),
      monitors_(std::move(monitors)),
      host_(std::move(host)),
      loop_(loop) {
  // Takes the scale of the first monitor; with none, scale_ keeps its initial value.
  if (!monitors_.empty()) scale_ = monitors_.front().scale_factor;
  size_ = {physical(options.width, scale_), physical(options.height, scale_)};
  // Without both coordinates the window starts at (100, 100) in physical pixels.
  if (options.x && options.y)
    position_ = {static_cast<std::int32_t>(std::lround(*options.x * scale_)),
                 static_cast<std::int32_t>(std::lround(*options.y * scale_))};
  else
    position_ = {100, 100};
  maximized_ = options.maximized;
  fullscreen_ = options.fullscreen;
  // The URL is resolved the same way the GTK window resolves it.
  page_ = std::make_shared<HeadlessPage>(options.label, resolve_app_url(options.url), host_, loop_);
}

Status HeadlessWindow::alive() const {
  if (closed_) return fail("window `" + label() + "` is closed");
  return {};
}

Status HeadlessWindow::show() {
  if (auto ok = alive(); !ok) return ok;
  visible_ = true;
  return {};
}

Status HeadlessWindow::hide() {
  if (auto ok = alive(); !ok) return ok;
  visible_ = false;
  // Hiding a focused window also sends focus(false).
  if (focused_) lose_focus();
  return {};
}

// The page is unloaded and destroyed sent right here; every later call fails alive().
Status HeadlessWindow::close() {
  if (auto ok = alive(); !ok) return ok;
  closed_ = true;
  visible_ = false;
  page_->unload();
  emit(WindowEvent::destroyed());
  return {};
}

Status HeadlessWindow::unminimize() {
  if (auto ok = alive(); !ok) return ok;
  minimized_ = false;
  return {};
}

Status HeadlessWindow::set_focus() {
  if (auto ok = alive(); !ok) return ok;
  if (!focused_) {
    focused_ = true;
    emit(WindowEvent::focus(true));
  }
  return {};
}

Status HeadlessWindow::maximize() {
  if (auto ok = alive(); !ok) return ok;
  maximized_ = true;
  return {};
}

// Neither setter checks for a closed window or sends an event.
void HeadlessWindow::minimize() {
  minimized_ = true;
}
void HeadlessWindow::set_fullscreen(bool on) {
  fullscreen_ = on;
}

void HeadlessWindow::lose_focus() {
  if (!focused_) return;
  focused_ = false;
  emit(WindowEvent::focus(false));
}

// Acts like the user's close button: the shell decides, and the window closes only through
// close().
void HeadlessWindow::user_close() {
  if (!closed_) request_close();
}

// The new page keeps the old URL; the old one is unloaded first so its messages stop.
void HeadlessWindow::reload() {
  page_->unload();
  page_ = std::make_shared<HeadlessPage>(label(), page_->url(), host_, loop_);
}

Result<bool> HeadlessWindow::is_minimized() const {
  if (auto ok = alive(); !ok) return fail(ok.error());
  return minimized_;
}
Result<bool> HeadlessWindow::is_maximized() const {
  if (auto ok = alive(); !ok) return fail(ok.error());
  return maximized_;
}
Result<bool> HeadlessWindow::is_fullscreen() const {
  if (auto ok = alive(); !ok) return fail(ok.error());
  return fullscreen_;
}
Result<bool> HeadlessWindow::is_visible() const {
  if (auto ok = alive(); !ok) return fail(ok.error());
  return visible_;
}
Result<bool> HeadlessWindow::is_focused() const {
  if (auto ok = alive(); !ok) return fail(ok.error());
  return focused_;
}
Result<std::string> HeadlessWindow::title() const {
  if (auto ok = alive(); !ok) return fail(ok.error());
  return options_.title;
}
Result<double> HeadlessWindow::scale_factor() const {
  if (auto ok = alive(); !ok) return fail(ok.error());
  return scale_;
}
Result<PhysicalPosition> HeadlessWindow::outer_position() const {
  if (auto ok = alive(); !ok) return fail(ok.error());
  return position_;
}
Result<PhysicalPosition> HeadlessWindow::inner_position() const {
  if (auto ok = alive(); !ok) return fail(ok.error());
  // The client area begins one frame width in and one title bar down from the outer position.
  return PhysicalPosition{position_.x + static_cast<std::int32_t>(kFrameWidth),
                          position_.y + static_cast<std::int32_t>(kTitleBarHeight)};
}
Result<PhysicalSize> HeadlessWindow::inner_size() const {
  if (auto ok = alive(); !ok) return fail(ok.error());
  return size_;
}
Result<PhysicalSize> HeadlessWindow::outer_size() const {
  if (auto ok = alive(); !ok) return fail(ok.error());
  // The frame is added on both sides and at the bottom, and the title bar at the top.
  return PhysicalSize{size_.width + 2 * kFrameWidth, size_.height + kTitleBarHeight + kFrameWidth};
}

Status HeadlessWindow::set_inner_size(PhysicalSize size) {
  if (auto ok = alive(); !ok) return ok;
  // An unchanged size sends no event; the same rule holds for position.
  if (size == size_) return {};
  size_ = size;
  emit(WindowEvent::resized(size));
  return {};
}

Status HeadlessWindow::set_outer_position(PhysicalPosition position) {
  if (auto ok = alive(); !ok) return ok;
  if (position == position_) return {};
  position_ = position;
  emit(WindowEvent::moved(position));
  return {};
}

Result<std::optional<Monitor>> HeadlessWindow::current_monitor() const {
  if (auto ok = alive(); !ok) return fail(ok.error());
  // The monitor holding the window's centre, else none.
  std::int64_t cx = position_.x + static_cast<std::int64_t>(size_.width) / 2;
  std::int64_t cy = position_.y + static_cast<std::int64_t>(size_.height) / 2;
  for (const Monitor& m : monitors_) {
    if (cx >= m.position.x && cx < m.position.x + static_cast<std::int64_t>(m.size.width) &&
        cy >= m.position.y && cy < m.position.y + static_cast<std::int64_t>(m.size.height))
      return std::optional<Monitor>(m);
  }
  return std::optional<Monitor>();
}

Result<std::optional<Monitor>> HeadlessWindow::primary_monitor() const {
  if (auto ok = alive(); !ok) return fail(ok.error());
  // The first monitor counts as the primary one.
  if (monitors_.empty()) return std::optional<Monitor>();
  return std::optional<Monitor>(monitors_.front());
}

Result<std::vector<Monitor>> HeadlessWindow::available_monitors() const {
  if (auto ok = alive(); !ok) return fail(ok.error());
  return monitors_;
}

// ---- Backend ----

Backend::Backend() {
  // One 1920×1080 monitor whose work area is 40 pixels shorter.
  Monitor screen;
  screen.name = "headless-1";
  screen.size = {1920, 1080};
  screen.work_area_size = {1920, 1040};
  monitors_.push_back(screen);
}

Result<std::shared_ptr<shell::Window>> Backend::create_window(const WindowOptions& options,
                                                              std::shared_ptr<WindowHost> host) {
  auto window = std::make_shared<HeadlessWindow>(options, monitors_, host, loop_);
  // Every window stays listed, closed ones too.
  created_.push_back(window);
  return std::static_pointer_cast<shell::Window>(window);
}

std::shared_ptr<HeadlessWindow> Backend::window(std::string_view label) const {
  // Searches newest first, so a label used again finds the latest window.
  for (auto it = created_.rbegin(); it != created_.rend(); ++it)
    if ((*it)->label() == label) return *it;
  return nullptr;
}

}  // namespace shell::headless
