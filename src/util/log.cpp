#include "util/log.hpp"

#include <memory>
#include <mutex>
#include <utility>

namespace zf::log {
namespace {

std::mutex sink_mutex;
std::shared_ptr<const Sink> current_sink;

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "TRACE";
}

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
  if (sink) (*sink)(Event{level, target, std::move(message)});
}

}  // namespace zf::log
