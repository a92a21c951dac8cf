/*
 * Turns log events into single text lines stamped with the UTC date and time, filters them by
 * target prefix, and hands them through a bounded queue to one writer thread that appends to a
 * file per UTC day. init_logging makes the folder private, prunes old files, opens today's file
 * through DailyFileWriter, starts the thread with make_non_blocking, and only then installs sinks
 * for both zf::log and the shell's log. LineSender adds lines under the queue mutex, run_writer
 * drains them in batches, and LogWriterGuard::release stops and joins the thread within bounded
 * waits. The plugin keeps the guard in a LogGuardSlot so flush_logs_on_exit can take it out and
 * release it at exit.
 */
#include "logging.hpp"

#include "shell/log.hpp"
#include "shell/posix_io.hpp"
#include "shell/text.hpp"
#include "shell/xdg.hpp"
#include "util/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <tuple>

namespace zf::logging {
namespace {

constexpr std::int64_t kMicrosPerDay = 86'400'000'000;

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to a proleptic Gregorian date, for any year.
Civil civil_from_days(std::int64_t z) {
  // Shifts the epoch to 0000-03-01 so a leap day ends its year, then splits into 400-year eras of
  // 146097 days; a negative z is floored by subtracting 146096 first. Example: z = 0 gives 719468,
  // era 4, doe 135080, yoe 369, doy 306, mp 10, day 1, month 1, year 369 + 1600 + 1 = 1970.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

std::int64_t day_of(Time at) {
  const std::int64_t us = at.time_since_epoch().count();
  // Floors toward minus infinity, so instants before the epoch fall on the earlier day: -1 µs
  // gives -(86399999999 + 1) / 86400000000 = -1, that is 1969-12-31.
  return us >= 0 ? us / kMicrosPerDay : -((-us + kMicrosPerDay - 1) / kMicrosPerDay);
}

void append_date(fmt::memory_buffer& out, const Civil& date) {
  // ISO 8601 expanded years: 12345 prints as "+12345", -5 as "-0005", and years 0 to 9999 as four
  // zero-padded digits.
  if (date.year > 9999) {
    fmt::format_to(std::back_inserter(out), "+{}", date.year);
  } else if (date.year < 0) {
    fmt::format_to(std::back_inserter(out), "-{:04}", -date.year);
  } else {
    fmt::format_to(std::back_inserter(out), "{:04}", date.year);
  }
  fmt::format_to(std::back_inserter(out), "-{:02}-{:02}", date.month, date.day);
}

std::optional<log::Level> parse_level(std::string_view text) {
  // Case-insensitive; "off" and unknown words both give nullopt, and LogFilter::parse tells them
  // apart.
  const std::string lower = shell::ascii_lower(text);
  if (lower == "trace") return log::Level::Trace;
  if (lower == "debug") return log::Level::Debug;
  if (lower == "info") return log::Level::Info;
  if (lower == "warn") return log::Level::Warn;
  if (lower == "error") return log::Level::Error;
  return std::nullopt;
}

// A desktop process may have no usable standard error: never throw for it.
void write_stderr(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

template <class... Args>
void report(fmt::format_string<Args...> fmt, Args&&... args) {
  write_stderr(fmt::format(fmt, std::forward<Args>(args)...) + "\n");
}

// The creation time where the file system records one (statx birth time),
// else the modification time; nothing for anything but a regular file.
std::optional<std::tuple<std::int64_t, std::uint32_t>> creation_time(
    const std::filesystem::path& path) {
  struct statx st {};
  // AT_SYMLINK_NOFOLLOW makes a symlink named like a log report its own type, so the regular-file
  // check excludes it and pruning never deletes through it. The (seconds, nanoseconds) tuple
  // orders lexicographically in time order.
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_BTIME | STATX_MTIME,
            &st) != 0)
    return std::nullopt;
  if ((st.stx_mask & STATX_TYPE) == 0 || !S_ISREG(st.stx_mode)) return std::nullopt;
  const auto& t = (st.stx_mask & STATX_BTIME) != 0 ? st.stx_btime : st.stx_mtime;
  return std::tuple{static_cast<std::int64_t>(t.tv_sec), t.tv_nsec};
}

// Control characters as visible escapes (\n, \r, \t, \xHH): a message may
// carry text from the network (device names, TXT values), and a raw line
// break in it would forge a whole line of its own.
void append_escaped(fmt::memory_buffer& out, std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable; DEL and other control bytes
    // become hex, for example 0x1B gives "\x1b".
    if (byte >= 0x20 && byte != 0x7F) {
      out.push_back(c);
    } else if (c == '\n') {
      fmt::format_to(std::back_inserter(out), "\\n");
    } else if (c == '\r') {
      fmt::format_to(std::back_inserter(out), "\\r");
    } else if (c == '\t') {
      fmt::format_to(std::back_inserter(out), "\\t");
    } else {
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", byte);
    }
  }
}

}  // namespace

Time system_now() {
  return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
}

std::string format_line(Time at, log::Level level, std::uint64_t thread, std::string_view target,
                        std::string_view message) {
  const std::int64_t day = day_of(at);
  // Non-negative because day_of floors. Example: 90061000001 µs gives day 1 and in_day 3661000001,
  // so seconds is 3661 and the stamp reads 1970-01-02T01:01:01.000001Z.
  const std::int64_t in_day = at.time_since_epoch().count() - day * kMicrosPerDay;
  const std::int64_t seconds = in_day / 1'000'000;
  fmt::memory_buffer out;
  append_date(out, civil_from_days(day));
  fmt::format_to(std::back_inserter(out),
                 "T{:02}:{:02}:{:02}.{:06}Z {:>5} ThreadId({:02}) {}: ", seconds / 3600,
                 seconds / 60 % 60, seconds % 60, in_day % 1'000'000, log::level_name(level),
                 thread, target);
  append_escaped(out, message);
  out.push_back('\n');
  return fmt::to_string(out);
}

// Prefix, UTC date and suffix joined by dots, for example zelto-finder.1970-01-02.log.
std::string log_file_name(Time at) {
  fmt::memory_buffer out;
  fmt::format_to(std::back_inserter(out), "{}.", kFilePrefix);
  append_date(out, civil_from_days(day_of(at)));
  fmt::format_to(std::back_inserter(out), ".{}", kFileSuffix);
  return fmt::to_string(out);
}

Result<LogFilter> LogFilter::parse(std::string_view directives) {
  LogFilter filter;
  // Items are split on commas and trimmed, and empty ones are skipped, so "a=info,,warn," parses.
  // A bare item sets the level for the empty target. Only the exact lowercase "off" is accepted as
  // a switch-off; any other unparsable level fails the whole parse, naming that item.
  while (!directives.empty()) {
    const std::size_t comma = directives.find(',');
    const std::string_view item = trim_unicode_white_space(directives.substr(0, comma));
    directives =
        comma == std::string_view::npos ? std::string_view{} : directives.substr(comma + 1);
    if (item.empty()) continue;
    const std::size_t eq = item.find('=');
    const std::string_view target =
        eq == std::string_view::npos ? "" : trim_unicode_white_space(item.substr(0, eq));
    const std::string_view level =
        eq == std::string_view::npos ? item : trim_unicode_white_space(item.substr(eq + 1));
    Directive directive{std::string(target), parse_level(level)};
    if (!directive.max && level != "off")
      return fail(fmt::format("invalid log directive: {}", item));
    filter.directives_.push_back(std::move(directive));
  }
  return filter;
}

bool LogFilter::enabled(log::Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_)
    if (target.starts_with(d.target) && (best == nullptr || d.target.size() >= best->target.size()))
      best = &d;
  return best != nullptr && best->max && level <= *best->max;
}

LogFilter program_filter() {
  // The texts are fixed here, so parsing cannot fail.
  return *LogFilter::parse(fmt::format(fmt::runtime(kFilterTemplate), kTargetPrefix));
}

void make_logs_private(const std::filesystem::path& folder) {
  // A failed chmod on the folder is reported but the files are still visited; a listing error
  // silently ends the loop.
  if (::chmod(folder.c_str(), 0700) != 0)
    report("failed to make the log folder {} private: {}", folder.string(),
           shell::errno_text(errno));
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    struct stat info {};
    if (!name.starts_with(kFilePrefix) || !name.ends_with(kFileSuffix) ||
        ::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode))
      continue;
    // lstat skips symlinks, and only files with some group or other permission bit are changed.
    if ((info.st_mode & 077) != 0 && ::chmod(it->path().c_str(), 0600) != 0)
      report("failed to make the log file {} private: {}", it->path().string(),
             shell::errno_text(errno));
  }
}

void prune_log_files(const std::filesystem::path& folder, std::size_t max_files) {
  struct Candidate {
    std::tuple<std::int64_t, std::uint32_t> born;
    std::filesystem::path path;
  };
  std::vector<Candidate> files;
  std::error_code ec;
  // A listing error at any point abandons pruning before anything is deleted.
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) {
    report("failed to list log folder {}: {}", folder.string(), ec.message());
    return;
  }
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) {
      report("failed to list log folder {}: {}", folder.string(), ec.message());
      return;
    }
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kFilePrefix) || !name.ends_with(kFileSuffix)) continue;
    if (auto born = creation_time(it->path())) files.push_back({*born, it->path()});
  }
  if (ec) {
    report("failed to list log folder {}: {}", folder.string(), ec.message());
    return;
  }
  // Removal starts at max_files, leaving max_files - 1 files so the file about to be opened keeps
  // the count at max_files. Example: with 7 allowed and 9 present, excess is 9 - 6 = 3, so the
  // three oldest go.
  if (files.size() < max_files) return;
  std::ranges::sort(files, [](const Candidate& a, const Candidate& b) {
    // Equal times are ordered by path, so the choice of files to delete does not depend on
    // directory order.
    return std::tie(a.born, a.path) < std::tie(b.born, b.path);
  });
  const std::size_t excess = files.size() - (max_files - 1);
  for (std::size_t i = 0; i < excess; ++i) {
    std::error_code removed;
    std::filesystem::remove(files[i].path, removed);
    if (removed)
      report("failed to delete old log file {}: {}", files[i].path.string(), removed.message());
  }
}

DailyFileWriter::DailyFileWriter(std::filesystem::path folder, Clock clock)
    : folder_(std::move(folder)), clock_(std::move(clock)) {}

DailyFileWriter::~DailyFileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::unique_ptr<DailyFileWriter>> DailyFileWriter::create(std::filesystem::path folder,
                                                                 Clock clock) {
  // The constructor is private, so a writer exists only after create has pruned the folder and
  // opened today's file; if opening fails the writer is destroyed and only the error returns.
  std::unique_ptr<DailyFileWriter> writer(new DailyFileWriter(std::move(folder), std::move(clock)));
  const Time now = writer->clock_();
  prune_log_files(writer->folder_, MAX_LOG_FILES);
  if (auto opened = writer->open_for(now); !opened) return fail(opened.error());
  return writer;
}

Status DailyFileWriter::open_for(Time now) {
  const auto path = folder_ / log_file_name(now);
  // O_APPEND keeps lines written earlier the same day by another run.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0)
    return fail(
        fmt::format("failed to create log file {}: {}", path.string(), shell::errno_text(errno)));
  // The lines name devices and ranges: a file of an earlier run may have
  // been created readable by others.
  (void)::fchmod(fd, 0600);
  // The new file is opened before the old one is closed, so a failed open leaves the current file
  // in use.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  day_ = day_of(now);
  return ok();
}

void DailyFileWriter::write(std::string_view line) {
  const Time now = clock_();
  // The clock is read on every line, so the first line after UTC midnight switches files. After a
  // failed switch, day_ still advances, so the next attempt comes at the next day change rather
  // than on every line.
  if (day_of(now) != day_) {
    prune_log_files(folder_, MAX_LOG_FILES);
    if (auto opened = open_for(now); !opened) {
      // Stay on the old file rather than lose lines; try again tomorrow.
      report("{}", opened.error());
      day_ = day_of(now);
    }
  }
  // A failed write loses that line; it is reported and the writer goes on.
  if (int error = shell::write_all(fd_, line); error != 0)
    report("failed to write log file: {}", shell::errno_text(error));
}

namespace detail {

struct LineQueue {
  // A capacity of 0 becomes 1, so the queue can always hold a line.
  LineQueue(std::unique_ptr<LineWriter> w, std::size_t cap)
      : capacity(std::max<std::size_t>(cap, 1)), writer(std::move(w)) {}

  std::mutex mutex;
  std::condition_variable work;  // lines or the stop request for the writer
  std::condition_variable room;  // space in the queue for the stop request
  std::condition_variable done;
  std::deque<std::string> lines;
  const std::size_t capacity;  // the stop request takes a place too
  bool accepting = true;
  bool stop = false;
  bool finished = false;
  std::unique_ptr<LineWriter> writer;  // the writer thread's alone
};

namespace {

void run_writer(LineQueue& q) {
  std::deque<std::string> batch;
  std::unique_lock lock(q.mutex);
  for (;;) {
    q.work.wait(lock, [&] { return !q.lines.empty() || q.stop; });
    // The thread ends only once the queue is empty and stop is set, so lines queued before the
    // stop are still written.
    if (q.lines.empty()) break;
    // The batch is swapped out whole and written without the lock, so senders never wait on the
    // disk; room is signalled right away for release.
    batch.swap(q.lines);
    lock.unlock();
    q.room.notify_all();
    for (const auto& line : batch) q.writer->write(line);
    batch.clear();
    lock.lock();
  }
  q.finished = true;
  lock.unlock();
  q.done.notify_all();
}

}  // namespace
}  // namespace detail

void LineSender::send(std::string line) const {
  {
    std::lock_guard lock(queue_->mutex);
    // A full queue, or one already released, drops the line without blocking; the writer is
    // notified after the lock is dropped.
    if (!queue_->accepting || queue_->lines.size() >= queue_->capacity) return;
    queue_->lines.push_back(std::move(line));
  }
  queue_->work.notify_one();
}

LogWriterGuard& LogWriterGuard::operator=(LogWriterGuard&& other) noexcept {
  if (this != &other) {
    // The writer this guard already holds is stopped before the other one is taken over.
    release();
    queue_ = std::move(other.queue_);
    worker_ = std::move(other.worker_);
  }
  return *this;
}

LogWriterGuard::~LogWriterGuard() {
  release();
}

void LogWriterGuard::release() {
  if (!queue_) return;
  // queue_ is cleared first, so a second release or the destructor afterwards does nothing.
  const auto q = std::exchange(queue_, nullptr);
  std::unique_lock lock(q->mutex);
  q->accepting = false;
  // accepting is cleared before the wait, so no new lines compete for the space the stop needs; if
  // none frees within SHUTDOWN_SEND_WAIT, the thread is detached with stop unset.
  if (!q->room.wait_for(lock, SHUTDOWN_SEND_WAIT, [&] { return q->lines.size() < q->capacity; })) {
    // The writer never made room: leave it to whatever it still gets done.
    lock.unlock();
    worker_.detach();
    return;
  }
  q->stop = true;
  q->work.notify_one();
  // The thread is joined only when it reported finished within SHUTDOWN_FLUSH_WAIT, so exit never
  // blocks longer than that on a slow disk; a detached thread keeps the queue alive through its
  // own shared_ptr.
  const bool finished = q->done.wait_for(lock, SHUTDOWN_FLUSH_WAIT, [&] { return q->finished; });
  lock.unlock();
  if (finished) {
    worker_.join();
  } else {
    worker_.detach();
  }
}

Result<NonBlocking> make_non_blocking(std::unique_ptr<LineWriter> writer, std::size_t capacity) {
  auto queue = std::make_shared<detail::LineQueue>(std::move(writer), capacity);
  std::thread worker;
  try {
    // The thread's lambda holds a copy of the queue pointer, so the queue outlives the guard if
    // the thread is detached.
    worker = std::thread(log::numbered([queue] { detail::run_writer(*queue); }));
  } catch (const std::system_error& e) {
    return fail(fmt::format("failed to start the log writer thread: {}", e.what()));
  }
  return NonBlocking{LineSender(queue), LogWriterGuard(queue, std::move(worker))};
}

Result<std::filesystem::path> local_data_dir() {
  auto base = shell::xdg_base_dir("XDG_STATE_HOME", ".local/state");
  if (!base) return fail("could not determine the local data folder: " + base.error());
  return *base;
}

Result<LogWriterGuard> init_logging(const LoggingSetup& setup) {
  auto base = setup.local_data_dir();
  if (!base) return fail(base.error());
  const auto folder = *base / setup.identifier / "logs";

  if (auto made = shell::make_private_folders(folder); !made)
    return fail(fmt::format("failed to create log folder {}: {}", folder.string(), made.error()));
  make_logs_private(folder);

  auto writer = DailyFileWriter::create(folder, setup.clock);
  if (!writer) return fail(writer.error());
  auto pipe = make_non_blocking(std::move(*writer));
  if (!pipe) return fail(pipe.error());

  // The sinks are installed last, so a failure in any earlier step leaves logging untouched. Each
  // line is stamped with setup.clock when the event arrives, not when it is written.
  log::set_sink([filter = program_filter(), clock = setup.clock,
                 sender = pipe->sender](const log::Event& event) {
    if (!filter.enabled(event.level, event.target)) return;
    sender.send(
        format_line(clock(), event.level, log::thread_number(), event.target, event.message));
  });
  // The shell and the libraries under it log through the same filter and form.
  shell::log::set_sink([](shell::log::Level level, std::string_view target, std::string message) {
    // Maps the shell's level index 0 to 3 onto Error, Warn, Info and Debug; the line then passes
    // through the same filter as the program's own events.
    static constexpr log::Level levels[] = {log::Level::Error, log::Level::Warn, log::Level::Info,
                                            log::Level::Debug};
    log::write(levels[static_cast<int>(level)], target, std::move(message));
  });

  log::info(kTarget, "Zelto Finder logging initialized");
  log::debug(kTarget, "Log directory: {}", folder.string());
  // The sender lives on inside the sink, and the caller keeps the guard that stops the thread.
  return std::move(pipe->guard);
}

std::optional<LogWriterGuard> init_logging_or_report(const LoggingSetup& setup) {
  auto guard = init_logging(setup);
  if (!guard) {
    write_stderr(fmt::format("Failed to initialize logging: {}\n", guard.error()));
    return std::nullopt;
  }
  return std::move(*guard);
}

shell::Status logging_plugin_setup(shell::AppHandle& app) {
  LoggingSetup setup;
  setup.identifier = app.context().identifier;
  // A second slot cannot occur (plugin names are unique), and setup never fails.
  (void)app.manage(std::make_shared<LogGuardSlot>(init_logging_or_report(setup)));
  return {};
}

shell::Plugin logging_plugin() {
  shell::Plugin plugin;
  plugin.name = "logging";
  plugin.setup = logging_plugin_setup;
  return plugin;
}

void flush_logs_on_exit(shell::AppHandle& app) {
  flush_logs_on_exit(app.state<LogGuardSlot>().get());
}

void flush_logs_on_exit(LogGuardSlot* slot) {
  if (slot == nullptr) return;
  std::optional<LogWriterGuard> guard;
  {
    // The guard is taken out under the slot lock, but released after the lock is dropped, so the
    // flush wait does not hold the slot; a poisoned slot is left as it is.
    auto locked = slot->lock();
    if (!locked) return;
    guard = std::exchange(**locked, std::nullopt);
  }
  if (guard) guard->release();
}

}  // namespace zf::logging
