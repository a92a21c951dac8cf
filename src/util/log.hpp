#pragma once
// Structured log events: a level, a target and a message. Modules write here;
// whoever owns the output (the log file, a test) installs the sink.
#include <fmt/format.h>
#include <functional>
#include <string>
#include <string_view>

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
