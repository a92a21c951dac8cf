/*
 * Routes log events to one replaceable process-wide sink and gives each thread a number: 1 for the
 * main thread, then 2 upward for the others in the order they are numbered.
 */
#include "util/log.hpp"

#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace zf::log {
namespace {

std::mutex sink_mutex;
std::shared_ptr<const Sink> current_sink;

// 1 belongs to the main thread whenever it asks, so others start at 2.
std::atomic<std::uint64_t> next_thread_number{2};
thread_local std::uint64_t this_thread_number = 0;

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "TRACE";
}

// The new sink is wrapped before the lock is taken. An empty sink is stored as null, and a null
// previous sink comes back as an empty Sink.
Sink set_sink(Sink sink) {
  auto next = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
  std::lock_guard lock(sink_mutex);
  auto previous = std::exchange(current_sink, std::move(next));
  return previous ? *previous : Sink{};
}

void write(Level level, std::string_view target, std::string message) {
  std::shared_ptr<const Sink> sink;
  {
    std::lock_guard lock(sink_mutex);
    sink = current_sink;
  }
  // The sink runs outside the lock, so it may call set_sink itself without deadlock, and the
  // copied pointer keeps a replaced sink alive until the call returns.
  if (sink) (*sink)(Event{level, target, std::move(message)});
}

std::uint64_t thread_number() {
  if (this_thread_number == 0)
    this_thread_number = gettid() == getpid() ? 1 : detail::reserve_thread_number();
  return this_thread_number;
}

namespace detail {

std::uint64_t reserve_thread_number() {
  return next_thread_number.fetch_add(1);
}

void adopt_thread_number(std::uint64_t number) {
  this_thread_number = number;
}

}  // namespace detail

}  // namespace zf::log
