/*
 * Holds one process-wide log sink behind a mutex. write copies the shared pointer under the lock
 * and calls the sink outside it, so set_sink can replace the sink while an earlier write still
 * uses the old one.
 */
#include "shell/log.hpp"

#include <memory>
#include <mutex>

namespace shell::log {
namespace {

std::mutex sink_lock;
std::shared_ptr<const Sink> current;

}  // namespace

void set_sink(Sink sink) {
  // An empty sink clears the current one, after which write does nothing.
  auto next = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
  std::lock_guard guard(sink_lock);
  current = std::move(next);
}

bool has_sink() {
  std::lock_guard guard(sink_lock);
  return current != nullptr;
}

void write(Level level, std::string_view target, std::string message) {
  std::shared_ptr<const Sink> sink;
  {
    std::lock_guard guard(sink_lock);
    sink = current;
  }
  if (sink) (*sink)(level, target, std::move(message));
}

}  // namespace shell::log
