#pragma once
// Shared pieces of the logging tests: a settable clock and a line writer
// that the test can hold shut.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "logging.hpp"
#include "support/scratch.hpp"

namespace zf::logging::test {

namespace fs = std::filesystem;
using zf::test::file_names;
using zf::test::file_text;
using zf::test::ScopedEnv;
using zf::test::TempDir;

inline Time utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0, int us = 0) {
  using namespace std::chrono;
  return Time(sys_days(year(y) / month(mo) / day(d))) + hours(h) + minutes(mi) + seconds(s) +
         microseconds(us);
}

// A clock the test moves by hand; safe to read from the writer thread.
class ManualClock {
 public:
  explicit ManualClock(Time start)
      : now_(std::make_shared<std::atomic<std::int64_t>>(start.time_since_epoch().count())) {}
  void set(Time t) { now_->store(t.time_since_epoch().count()); }
  Clock clock() const {
    return [now = now_] { return Time(std::chrono::microseconds(now->load())); };
  }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> now_;
};

inline void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

// Records lines; while shut, each write waits until the test opens it.
struct WriterProbe {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
  int entered = 0;
  bool open = true;

  void set_open(bool value) {
    {
      std::lock_guard lock(mutex);
      open = value;
    }
    changed.notify_all();
  }
  template <class Pred>
  bool wait_for(Pred pred) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return pred(*this); });
  }
  std::vector<std::string> written() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

class ProbeWriter final : public LineWriter {
 public:
  explicit ProbeWriter(std::shared_ptr<WriterProbe> probe) : probe_(std::move(probe)) {}
  void write(std::string_view line) override {
    std::unique_lock lock(probe_->mutex);
    ++probe_->entered;
    probe_->changed.notify_all();
    probe_->changed.wait(lock, [&] { return probe_->open; });
    probe_->lines.emplace_back(line);
    probe_->changed.notify_all();
  }

 private:
  std::shared_ptr<WriterProbe> probe_;
};

}  // namespace zf::logging::test
