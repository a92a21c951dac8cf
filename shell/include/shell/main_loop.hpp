#pragma once
// The main thread's loop: windows, synchronous commands, hooks and replies
// run there. GTK hands work over with g_main_context_invoke; the headless
// backend runs a plain queue.
#include <functional>

namespace shell {

class MainLoop {
 public:
  virtual ~MainLoop() = default;
  // Queues a job for the main thread; callable from any thread, run in order.
  virtual void post(std::function<void()> job) = 0;
  virtual bool is_main_thread() const = 0;
  // Runs on the calling (main) thread until quit().
  virtual void run() = 0;
  virtual void quit() = 0;
};

}  // namespace shell
