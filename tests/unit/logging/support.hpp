#pragma once
// Shared pieces of the logging tests: a scratch folder, a settable clock and
// a line writer that the test can hold shut.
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

namespace zf::logging::test {

namespace fs = std::filesystem;

inline Time utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0, int us = 0) {
  using namespace std::chrono;
  return Time(sys_days(year(y) / month(mo) / day(d))) + hours(h) + minutes(mi) + seconds(s) +
         microseconds(us);
}

class ScratchDir {
 public:
  ScratchDir() {
    static std::atomic<int> counter{0};
    path_ = fs::temp_directory_path() /
            ("zf-logging-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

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

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

inline std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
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
