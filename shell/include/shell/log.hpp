#pragma once
// The shell's own log events and those of the platform libraries it wraps
// (GLib, GTK, WebKit). The program installs the sink that leads them into
// its log; without one they are dropped.
#include <functional>
#include <string>
#include <string_view>

namespace shell::log {

enum class Level { error, warn, info, debug };

using Sink = std::function<void(Level level, std::string_view target, std::string message)>;

void set_sink(Sink sink);
bool has_sink();
void write(Level level, std::string_view target, std::string message);

inline void warn(std::string_view target, std::string message) {
  write(Level::warn, target, std::move(message));
}

}  // namespace shell::log
