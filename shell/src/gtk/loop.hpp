#pragma once
// The main thread's loop over GLib's default main context: jobs from any
// thread queue in one list, drained in order by an idle source.
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>

#include "shell/main_loop.hpp"

namespace shell::gtk {

class Loop : public MainLoop {
 public:
  Loop();  // the constructing thread owns the default main context
  ~Loop() override;

  void post(std::function<void()> job) override;
  bool is_main_thread() const override;
  // Iterates the default main context until quit(); a quit that came before
  // run() makes it return at once.
  void run() override;
  void quit() override;

  // Iterates until `done` holds; false on time-out. For tests and demos.
  bool run_until(const std::function<bool()>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  static int drain(void* self);

  std::mutex lock_;
  std::deque<std::function<void()>> jobs_;
  bool scheduled_ = false;
  unsigned source_ = 0;
  std::atomic<bool> quit_{false};
};

}  // namespace shell::gtk
