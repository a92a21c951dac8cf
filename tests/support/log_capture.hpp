/*
 * Replaces the global log sink for the object's lifetime with one that appends every event, under
 * a mutex, to a list readers copy out; the destructor puts the previous sink back, so captures
 * nest and must end in reverse order of creation.
 */
#pragma once
// Collects log events for the duration of a test.
#include <mutex>
#include <string>
#include <vector>

#include "util/log.hpp"

namespace zf::test {

struct CapturedLine {
  log::Level level;
  std::string target;
  std::string message;
};

class LogCapture {
 public:
  LogCapture() {
    // The sink may run on any logging thread, so each append takes the lock; the target is copied
    // into a string because the event's own may not outlive the call.
    previous_ = log::set_sink([this](const log::Event& e) {
      std::lock_guard lock(mutex_);
      lines_.push_back({e.level, std::string(e.target), e.message});
    });
  }
  ~LogCapture() { log::set_sink(std::move(previous_)); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // A copy is returned so callers can iterate while other threads keep logging.
  std::vector<CapturedLine> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<CapturedLine> at(log::Level level) const {
    std::vector<CapturedLine> out;
    for (auto& l : lines())
      if (l.level == level) out.push_back(l);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<CapturedLine> lines_;
  log::Sink previous_;
};

}  // namespace zf::test
