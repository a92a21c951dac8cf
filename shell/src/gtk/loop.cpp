#include "gtk/loop.hpp"

#include <glib.h>

namespace shell::gtk {

Loop::Loop() {
  // Claim the default context for this thread, so that is_main_thread can
  // ask GLib instead of keeping a thread id of its own.
  g_main_context_acquire(g_main_context_default());
}

Loop::~Loop() {
  {
    std::lock_guard guard(lock_);
    jobs_.clear();
    if (scheduled_) g_source_remove(source_);
    scheduled_ = false;
  }
  g_main_context_release(g_main_context_default());
}

void Loop::post(std::function<void()> job) {
  std::lock_guard guard(lock_);
  jobs_.push_back(std::move(job));
  if (scheduled_) return;
  scheduled_ = true;
  // Attaching a source is thread-safe and wakes the context; a job posted
  // from the main thread waits its turn instead of running re-entrantly.
  source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &Loop::drain, this, nullptr);
}

int Loop::drain(void* data) {
  auto* self = static_cast<Loop*>(data);
  // Only the jobs queued so far: jobs they post run at the next turn, after
  // GTK has had its events.
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard guard(self->lock_);
    batch.swap(self->jobs_);
    self->scheduled_ = false;
  }
  for (auto& job : batch) job();
  return G_SOURCE_REMOVE;
}

bool Loop::is_main_thread() const {
  return g_main_context_is_owner(g_main_context_default());
}

void Loop::run() {
  while (!quit_.load()) g_main_context_iteration(nullptr, TRUE);
}

void Loop::quit() {
  quit_.store(true);
  g_main_context_wakeup(g_main_context_default());
}

bool Loop::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool expired = false;
  // A timer wakes the blocking iteration at the deadline.
  unsigned timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<unsigned>(timeout.count()),
      [](void* flag) -> int {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired, nullptr);
  while (!done()) {
    if (expired || std::chrono::steady_clock::now() >= deadline) {
      if (!expired) g_source_remove(timer);
      return done();
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  if (!expired) g_source_remove(timer);
  return true;
}

}  // namespace shell::gtk
