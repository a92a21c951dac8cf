#pragma once
// The program's one log pipeline: a fixed target filter, one plain-text line
// per event, a bounded queue to a writer thread that owns a daily (UTC) file.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "shell/app.hpp"
#include "util/log.hpp"
#include "util/poison.hpp"
#include "util/result.hpp"

namespace zf::logging {

inline constexpr std::string_view kTarget = "zelto_finder_lib::logging";

inline constexpr std::size_t MAX_LOG_FILES = 7;
inline constexpr std::size_t LOG_QUEUE_LINES = 128'000;
inline constexpr std::chrono::milliseconds SHUTDOWN_SEND_WAIT{100};
inline constexpr std::chrono::seconds SHUTDOWN_FLUSH_WAIT{1};

inline constexpr std::string_view kFilterTemplate = "{}=info,warn";
inline constexpr std::string_view kTargetPrefix = "zelto_finder";
inline constexpr std::string_view kFilePrefix = "zelto-finder";
inline constexpr std::string_view kFileSuffix = "log";

using Time = std::chrono::sys_time<std::chrono::microseconds>;
using Clock = std::function<Time()>;

Time system_now();

// One event as one line, newline included.
std::string format_line(Time at, log::Level level, std::uint64_t thread, std::string_view target,
                        std::string_view message);

// The log file of the UTC day that `at` falls on.
std::string log_file_name(Time at);

// Directives "target=level" (the longest matching target prefix wins) and a
// bare "level" for every other target; no default means off.
class LogFilter {
 public:
  static Result<LogFilter> parse(std::string_view directives);
  bool enabled(log::Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;             // empty: every target
    std::optional<log::Level> max;  // none: off
  };
  std::vector<Directive> directives_;
};

// The template filled with the program's target prefix.
LogFilter program_filter();

class LineWriter {
 public:
  virtual ~LineWriter() = default;
  virtual void write(std::string_view line) = 0;
};

// Appends to the file of the UTC date at each write; before opening a file it
// prunes the folder to make room for it.
class DailyFileWriter final : public LineWriter {
 public:
  static Result<std::unique_ptr<DailyFileWriter>> create(std::filesystem::path folder, Clock clock);
  ~DailyFileWriter() override;
  DailyFileWriter(const DailyFileWriter&) = delete;
  DailyFileWriter& operator=(const DailyFileWriter&) = delete;

  void write(std::string_view line) override;

 private:
  DailyFileWriter(std::filesystem::path folder, Clock clock);
  Status open_for(Time now);

  std::filesystem::path folder_;
  Clock clock_;
  std::int64_t day_ = 0;
  int fd_ = -1;
};

// The lines name devices and ranges: the folder becomes 0700 and every log
// file in it 0600, also those of earlier runs; problems go to standard error.
void make_logs_private(const std::filesystem::path& folder);
// Keeps at most `max_files` - 1 of the folder's log files, deleting the oldest
// by creation time; problems go to standard error.
void prune_log_files(const std::filesystem::path& folder, std::size_t max_files);

namespace detail {
struct LineQueue;
}

// Hands whole lines to the writer thread; drops them when the queue is full
// or the writer has been released. Never blocks on the disk.
class LineSender {
 public:
  explicit LineSender(std::shared_ptr<detail::LineQueue> queue) : queue_(std::move(queue)) {}
  void send(std::string line) const;

 private:
  std::shared_ptr<detail::LineQueue> queue_;
};

// Keeps the writer thread alive; releasing it writes out what is queued,
// within SHUTDOWN_SEND_WAIT + SHUTDOWN_FLUSH_WAIT.
class LogWriterGuard {
 public:
  LogWriterGuard(std::shared_ptr<detail::LineQueue> queue, std::thread worker)
      : queue_(std::move(queue)), worker_(std::move(worker)) {}
  LogWriterGuard(LogWriterGuard&&) noexcept = default;
  LogWriterGuard& operator=(LogWriterGuard&& other) noexcept;
  LogWriterGuard(const LogWriterGuard&) = delete;
  LogWriterGuard& operator=(const LogWriterGuard&) = delete;
  ~LogWriterGuard();

  void release();

 private:
  std::shared_ptr<detail::LineQueue> queue_;
  std::thread worker_;
};

struct NonBlocking {
  LineSender sender;
  LogWriterGuard guard;
};

// Starts the writer thread that owns `writer`.
Result<NonBlocking> make_non_blocking(std::unique_ptr<LineWriter> writer,
                                      std::size_t capacity = LOG_QUEUE_LINES);

// $XDG_STATE_HOME, or ~/.local/state: where Linux keeps per-user data that is
// not configuration.
Result<std::filesystem::path> local_data_dir();

struct LoggingSetup {
  std::string identifier;  // the application's, naming its folder
  std::function<Result<std::filesystem::path>()> local_data_dir = logging::local_data_dir;
  Clock clock = system_now;
};

// Installs the process-wide pipeline into zf::log; the error is the text of
// the step that failed, and then nothing is installed.
Result<LogWriterGuard> init_logging(const LoggingSetup& setup);

// The logging plugin's setup short of registering the slot: on failure the
// reason goes to standard error and the program goes on without a log.
std::optional<LogWriterGuard> init_logging_or_report(const LoggingSetup& setup);

using LogGuardSlot = Poisonable<std::optional<LogWriterGuard>>;

// At exit: takes the guard out of its slot and releases it. No slot, or a
// poisoned one, leaves things as they are.
void flush_logs_on_exit(LogGuardSlot* slot);
void flush_logs_on_exit(shell::AppHandle& app);

// The shell plugin "logging": its setup installs the pipeline (or reports
// why not) and manages the guard slot either way. Register it first.
shell::Plugin logging_plugin();
shell::Status logging_plugin_setup(shell::AppHandle& app);

}  // namespace zf::logging
