/*
 * Keeps JSON settings files in memory and writes them back to disk. StoreRegistry hands out one
 * Store per normalised path, and Store::load reads the file without following links, moves an
 * unreadable one aside and clears temp files of killed saves. set changes the data under
 * data_lock_, bumps revision_ and arms one timer that later calls autosave. save dumps the data
 * under both locks and writes it through a temp file and a rename. The store plugin maps page
 * resource ids to stores for load, get and set, and at exit flushes every store the registry
 * holds.
 */
#include "plugins/store.hpp"

#include "shell/log.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/steady_timer.hpp>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <expected>
#include <system_error>
#include <utility>
#include <vector>

#include "shell/ipc.hpp"
#include "shell/json.hpp"
#include "shell/posix_io.hpp"
#include "shell/resources.hpp"
#include "shell/runtime.hpp"
#include "shell/xdg.hpp"

namespace shell::store {
namespace {

constexpr std::string_view kLogTarget = "shell::store";

// UTC time as year, month, day, then T, hour, minute, second and Z, with no separators.
std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

// Renames without replacing anything already there; EEXIST when taken.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // With RENAME_NOREPLACE, renameat2 fails with EEXIST instead of overwriting.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // EINVAL or ENOSYS mean the flag or the call is unsupported; any other error is returned as it
  // is.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without RENAME_NOREPLACE: a hard link cannot replace either.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

// Moves an unreadable file out of the way so that no later save replaces
// it; the user may still recover it by hand.
std::string move_aside(const std::filesystem::path& file, const std::string& problem) {
  const std::string base = file.string() + ".corrupt-" + utc_stamp();
  std::filesystem::path target = base;
  int error = 0;
  for (int n = 1; n < 100; ++n) {
    error = rename_no_replace(file, target);
    if (error != EEXIST) break;
    target = base + "-" + std::to_string(n);
  }
  // The message tells the user where the file went, or that it stayed where it was.
  if (error == 0) return problem + "; the file was moved aside to " + target.string();
  return problem + "; moving it aside failed (" + errno_text(error) + "), so it is left untouched";
}

// Why a store file could not be read; `aside` when it can never be read as
// settings, so that it is moved out of the way.
struct ReadProblem {
  std::string text;
  // Set only for a symbolic link or a file that is not regular; errors from open or read that may
  // pass leave it false.
  bool aside = false;
};

// The bytes of the file when it is a regular file right inside its folder,
// none when there is no such file. A symbolic link is not followed out of
// the folder, and a FIFO or device does not block: both are refused.
std::expected<std::optional<std::string>, ReadProblem> read_file(
    const std::filesystem::path& file) {
  const std::string fail_text = "failed to read " + file.string() + ": ";
  // The folder is opened first so the name is resolved inside it with openat; a missing folder
  // counts as a missing file.
  const int dir = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return std::unexpected(ReadProblem{fail_text + errno_text(errno)});
  }
  // O_NOFOLLOW makes a final symbolic link fail with ELOOP, O_NONBLOCK keeps a FIFO from blocking
  // the open, and O_NOCTTY keeps a terminal from becoming the controlling one.
  const int fd = ::openat(dir, file.filename().c_str(),
                          O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  // errno is saved before close can change it.
  const int open_error = errno;
  ::close(dir);
  if (fd < 0) {
    if (open_error == ENOENT) return std::optional<std::string>();
    if (open_error == ELOOP)
      return std::unexpected(ReadProblem{fail_text + "it is a symbolic link", true});
    return std::unexpected(ReadProblem{fail_text + errno_text(open_error)});
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const bool folder = S_ISDIR(info.st_mode);
    ::close(fd);
    return std::unexpected(
        ReadProblem{fail_text + (folder ? errno_text(EISDIR) : "it is not a regular file"), true});
  }
  std::string text;
  char chunk[16384];
  // Reads to end of file in chunks; EINTR retries, and any other error closes the file and fails.
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return std::unexpected(ReadProblem{fail_text + errno_text(error)});
    }
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // An empty optional means there is no file; a present one may still hold zero bytes.
  return std::optional<std::string>(std::move(text));
}

constexpr std::string_view kTempInfix = ".tmp-";

// A temporary file of a save is "<file>.tmp-<pid>-<n>".
std::filesystem::path temp_file(const std::filesystem::path& file, std::uint64_t n) {
  // settings.json written by pid 42 as its third save in the process gives settings.json.tmp-42-2.
  return file.string() + std::string(kTempInfix) + std::to_string(::getpid()) + "-" +
         std::to_string(n);
}

// Temporary file in the same folder, fsync, rename over the old file, fsync
// the folder: a reader sees the old file or the new one, never a part.
Status write_atomically(const std::filesystem::path& file, std::string_view text) {
  const std::filesystem::path folder = file.parent_path();
  // Creates the folder when needed; its failure is returned unchanged.
  if (auto made = make_private_folders(folder); !made) return made;
  // The counter is shared by every store in the process, so concurrent saves never choose the same
  // temp name; O_EXCL turns any clash into an error.
  static std::atomic<std::uint64_t> counter{0};
  const std::filesystem::path temp = temp_file(file, counter.fetch_add(1));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fail("failed to write " + file.string() + ": " + errno_text(errno));
  // Only the first error is kept, and close still runs after a failed write or fsync.
  int error = write_all(fd, text);
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  // rename replaces the old file in one step; on any error the temp file is unlinked and the old
  // file stays as it was.
  if (error == 0 && ::rename(temp.c_str(), file.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return fail("failed to write " + file.string() + ": " + errno_text(error));
  }
  // Syncing the folder makes the rename itself durable; failing to open it is not reported.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace

// Error texts begin with a space because load puts the file name in front of them.
Result<Document> read_document(std::string_view text) {
  auto data = parse_ordered_json(text);
  if (!data) return fail(" is not valid JSON: " + data.error());
  if (!data->is_object()) return fail(" does not hold a JSON object");
  return std::move(*data);
}

// With config base ~/.config and identifier app this is ~/.config/app.
Result<std::filesystem::path> app_config_dir(std::string_view identifier) {
  auto base = xdg_base_dir("XDG_CONFIG_HOME", ".config");
  if (!base) return fail("could not determine the config folder: " + base.error());
  return *base / identifier;
}

// Only a plain file name is accepted: empty, ".", "..", any slash or NUL is refused, so a store
// always sits directly in the folder.
Result<std::filesystem::path> store_file(const std::filesystem::path& folder,
                                         std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return fail("invalid store path `" + std::string(name) +
                "`: only a file name inside the application's config folder is allowed");
  return folder / name;
}

struct Store::Timer {
  explicit Timer(asio::io_context& context) : timer(context) {}
  asio::steady_timer timer;
};

// The io_context must outlive the Store, since its timer is bound to it; the timer's handler holds
// the Store only weakly.
Store::Store(std::filesystem::path path, Document data, std::chrono::milliseconds save_delay,
             asio::io_context& timers)
    : path_(std::move(path)),
      save_delay_(save_delay),
      timer_(std::make_unique<Timer>(timers)),
      data_(std::move(data)) {}

Store::~Store() = default;

// Returns a shared_ptr because set needs weak_from_this for its timer.
Result<std::shared_ptr<Store>> Store::load(std::filesystem::path file,
                                           std::chrono::milliseconds save_delay,
                                           asio::io_context& timers) {
  auto text = read_file(file);
  if (!text) {
    // Only what can never be read as settings goes aside; a passing failure
    // (no descriptors, an I/O error) leaves the file for the next start.
    if (text.error().aside) return fail(move_aside(file, text.error().text));
    return fail(text.error().text);
  }
  // What a killed save left behind.
  remove_leftovers(file.parent_path(), file.filename().string() + std::string(kTempInfix));
  // No file means an empty object; nothing is written until something is set.
  Document data = Document::object();
  if (*text) {
    auto read = read_document(**text);
    // Text that does not parse, or holds no object, is moved aside, and the load fails.
    if (!read) return fail(move_aside(file, file.string() + read.error()));
    data = std::move(*read);
  }
  return std::shared_ptr<Store>(new Store(std::move(file), std::move(data), save_delay, timers));
}

// Returns a copy taken under data_lock_, so the caller never sees later changes.
std::optional<Json> Store::get(std::string_view key) const {
  std::lock_guard lock(data_lock_);
  const auto found = data_.find(key);
  if (found == data_.end()) return std::nullopt;
  return Json(*found);
}

void Store::set(const std::string& key, const Json& value) {
  std::lock_guard lock(data_lock_);
  data_[key] = Document(value);
  ++revision_;
  if (save_pending_) return;  // the pending save takes this change too
  save_pending_ = true;
  // The handler runs on the timers context; a cancelled wait or a Store already destroyed does
  // nothing.
  timer_->timer.expires_after(save_delay_);
  timer_->timer.async_wait([weak = weak_from_this()](const std::error_code& error) {
    if (error) return;
    if (auto store = weak.lock()) store->autosave();
  });
}

// flush takes write_lock_ itself, so it runs before the lock is taken here; the outcome is then
// recorded for autosave_error.
void Store::autosave() {
  auto saved = flush();
  if (!saved) log::warn(kLogTarget, "Failed to save the settings: " + saved.error());
  std::lock_guard lock(write_lock_);
  autosave_error_ = saved ? std::nullopt : std::optional<std::string>(saved.error());
}

// write_lock_ comes before data_lock_, the same order as in flush, so the two cannot deadlock;
// only the dump happens under data_lock_, so set is not held up by the disk.
Status Store::save() {
  std::lock_guard write(write_lock_);
  std::string text;
  std::uint64_t revision = 0;
  {
    std::lock_guard lock(data_lock_);
    // Cleared before the dump: a set after this point arms a new timer for the change this dump
    // misses.
    save_pending_ = false;
    // Indent of 2 spaces, non-ASCII kept as is, and invalid UTF-8 replaced rather than throwing.
    text = data_.dump(2, ' ', false, Document::error_handler_t::replace);
    revision = revision_;
  }
  text += '\n';
  if (auto written = write_atomically(path_, text); !written) return written;
  // Records the revision that was dumped, not the current one: dumped at 5 while a set made it 6,
  // saved_revision_ becomes 5 and the next flush writes again.
  saved_revision_ = revision;
  ++writes_;
  return {};
}

Status Store::flush() {
  {
    std::lock_guard write(write_lock_);
    std::lock_guard lock(data_lock_);
    // Nothing changed since the last successful save, so no write is done.
    if (revision_ == saved_revision_) {
      save_pending_ = false;
      return {};
    }
  }
  return save();
}

std::uint64_t Store::writes() const {
  std::lock_guard lock(write_lock_);
  return writes_;
}

std::optional<std::string> Store::autosave_error() const {
  std::lock_guard lock(write_lock_);
  return autosave_error_;
}

// A null timers uses the runtime's context.
StoreRegistry::StoreRegistry(std::chrono::milliseconds save_delay, asio::io_context* timers)
    : save_delay_(save_delay), timers_(timers != nullptr ? timers : &runtime().context()) {}

Result<std::shared_ptr<Store>> StoreRegistry::open(const std::filesystem::path& file) {
  std::error_code error;
  // The folder is canonicalised even if it does not exist yet and the file name appended, so two
  // spellings of one path share one Store; on error the absolute path is used.
  std::filesystem::path key = std::filesystem::weakly_canonical(file.parent_path(), error);
  key = (error ? std::filesystem::absolute(file.parent_path(), error) : key) / file.filename();
  std::lock_guard lock(lock_);
  // A store already open is returned, so every caller of one path shares its data and timer.
  if (auto found = stores_.find(key); found != stores_.end()) return found->second;
  auto loaded = Store::load(key, save_delay_, *timers_);
  // A failed load is not cached; the next open tries again.
  if (!loaded) return loaded;
  stores_.emplace(key, *loaded);
  return loaded;
}

Status StoreRegistry::flush_all() {
  std::lock_guard lock(lock_);
  // first stays a success until the first failure, which is kept; later stores are still flushed.
  Status first;
  for (auto& [path, store] : stores_)
    if (auto flushed = store->flush(); !flushed && first) first = flushed;
  return first;
}

StoreRegistry& stores() {
  // The runtime is created first, inside this constructor, so it outlives the
  // registry's timers at process exit.
  static StoreRegistry shared;
  return shared;
}

Result<std::shared_ptr<Store>> open_app_store(std::string_view identifier, std::string_view name) {
  auto folder = app_config_dir(identifier);
  if (!folder) return fail(folder.error());
  auto file = store_file(*folder, name);
  if (!file) return fail(file.error());
  return stores().open(*file);
}

namespace {

// The stores each page has loaded, by the ids handed to it.
class PageStores {
 public:
  std::uint64_t add(const std::shared_ptr<Page>& page, std::shared_ptr<Store> store) {
    return table_.add(page, std::move(store));
  }
  Result<std::shared_ptr<Store>> find(const std::shared_ptr<Page>& page, std::uint64_t rid) const {
    if (auto found = table_.get(page, rid)) return *found;
    return fail("store resource " + std::to_string(rid) + " not found");
  }
  bool close(const ResourceOwner& owner, std::uint64_t rid) {
    return table_.take(owner, rid).has_value();
  }

 private:
  ResourceTable<std::shared_ptr<Store>> table_;
};

// Strips the plugin:store| prefix and answers load, get and set; any other name returns false.
bool invoke_store(PageStores& loaded, Invoke& call) {
  const std::string_view command =
      std::string_view(call.command()).substr(std::string_view("plugin:store|").size());
  if (command == "load") {
    return run_sync(call, [&](Invoke& c) -> Result<std::uint64_t> {
      auto path = c.arg<std::string>("path");
      if (!path) return fail(path.error());
      auto store = open_app_store(c.app().context().identifier, *path);
      if (!store) return fail(store.error());
      // The page gets an id, not the Store; loading the same file twice shares one Store under two
      // ids.
      return loaded.add(c.page(), std::move(*store));
    });
  }
  if (command == "get") {
    return run_sync(call, [&](Invoke& c) -> Result<Json> {
      auto rid = c.arg<std::uint64_t>("rid");
      if (!rid) return fail(rid.error());
      auto key = c.arg<std::string>("key");
      if (!key) return fail(key.error());
      auto store = loaded.find(c.page(), *rid);
      if (!store) return fail(store.error());
      auto value = (*store)->get(*key);
      // exists tells a missing key apart from one set to null.
      return Json{{"exists", value.has_value()}, {"value", value ? *value : Json(nullptr)}};
    });
  }
  if (command == "set") {
    return run_sync(call, [&](Invoke& c) -> Status {
      auto rid = c.arg<std::uint64_t>("rid");
      if (!rid) return fail(rid.error());
      auto key = c.arg<std::string>("key");
      if (!key) return fail(key.error());
      auto value = c.arg<Json>("value");
      if (!value) return fail(value.error());
      auto store = loaded.find(c.page(), *rid);
      if (!store) return fail(store.error());
      (*store)->set(*key, *value);
      return {};
    });
  }
  return false;
}

}  // namespace

Plugin store_plugin() {
  auto loaded = std::make_shared<PageStores>();
  Plugin plugin;
  plugin.name = "store";
  plugin.invoke = [loaded](Invoke& call) { return invoke_store(*loaded, call); };
  // Returns whether the owner held that id; the Store itself lives on in the registry.
  plugin.close_resource = [loaded](const ResourceOwner& owner, std::uint64_t rid) {
    return loaded->close(owner, rid);
  };
  plugin.on_run_event = [](AppHandle&, const RunEvent& event) {
    // A failed write keeps its changes in memory; nothing more can be done
    // this late, and the previous file is still whole.
    if (event.kind != RunEvent::Kind::exit) return;
    // flush_all writes every store with unsaved changes and keeps only the first failure for the
    // warning.
    if (auto saved = stores().flush_all(); !saved)
      log::warn(kLogTarget, "Failed to save the settings at exit: " + saved.error());
  };
  return plugin;
}

}  // namespace shell::store
