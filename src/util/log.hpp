#pragma once
// Structured log events: a level, a target and a message. Modules write here;
// whoever owns the output (the log file, a test) installs the sink.
#include <fmt/format.h>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace zf::log {

enum class Level { Error, Warn, Info, Debug, Trace };

std::string_view level_name(Level level);

struct Event {
  Level level;
  std::string_view target;
  std::string message;
};

using Sink = std::function<void(const Event&)>;

// Replaces the sink; an empty sink drops everything. Returns the previous one.
Sink set_sink(Sink sink);

void write(Level level, std::string_view target, std::string message);

// The calling thread's process-wide number: 1 for the main thread, then 2, 3,
// ... in the order threads receive one (when wrapped by `numbered` at
// creation, otherwise when they first ask).
std::uint64_t thread_number();

namespace detail {
std::uint64_t reserve_thread_number();
void adopt_thread_number(std::uint64_t number);
}  // namespace detail

// Wraps a thread body so that the thread is numbered now, when it is created,
// not when it first logs: `std::thread(zf::log::numbered([] { ... }))`.
template <class F>
auto numbered(F body) {
  return [number = detail::reserve_thread_number(), body = std::move(body)]() mutable {
    detail::adopt_thread_number(number);
    return body();
  };
}

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> fmt, Args&&... args) {
  write(Level::Error, target, fmt::format(fmt, std::forward<Args>(args)...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> fmt, Args&&... args) {
  write(Level::Warn, target, fmt::format(fmt, std::forward<Args>(args)...));
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> fmt, Args&&... args) {
  write(Level::Info, target, fmt::format(fmt, std::forward<Args>(args)...));
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> fmt, Args&&... args) {
  write(Level::Debug, target, fmt::format(fmt, std::forward<Args>(args)...));
}

}  // namespace zf::log
