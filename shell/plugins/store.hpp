#pragma once
// The key-value store: one JSON object per file, shared by the native side
// and every window, saved by itself shortly after a change and written
// atomically. Pages name a store by a plain file name inside the
// application's config folder and nothing else.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "shell/result.hpp"

namespace asio {
class io_context;
}

namespace shell::store {

using Document = nlohmann::ordered_json;  // keys stay in the order they were first set

inline constexpr std::chrono::milliseconds kDefaultSaveDelay{100};

// The settings a store file's text holds: a JSON object, nested no deeper
// than the shell's bound. The error completes "<file>..." (" is not valid
// JSON: ...", " does not hold a JSON object").
Result<Document> read_document(std::string_view text);

// "$XDG_CONFIG_HOME/<identifier>", or "$HOME/.config/<identifier>" when
// XDG_CONFIG_HOME is unset, empty or relative. The folder is not created.
Result<std::filesystem::path> app_config_dir(std::string_view identifier);

// The file a page's store path names: only a plain file name ("settings.json")
// is accepted, so a page cannot reach files outside the config folder.
Result<std::filesystem::path> store_file(const std::filesystem::path& folder,
                                         std::string_view name);

class Store : public std::enable_shared_from_this<Store> {
 public:
  // Reads the file; a missing file is an empty store. A file that can never
  // be read as settings (not a regular file, not a JSON object, nested too
  // deeply) is moved aside (never overwritten later) and the error says
  // where it went. Temporary files that killed saves left are removed.
  // Automatic saves run on `timers`.
  static Result<std::shared_ptr<Store>> load(std::filesystem::path file,
                                             std::chrono::milliseconds save_delay,
                                             asio::io_context& timers);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::filesystem::path& path() const { return path_; }

  std::optional<Json> get(std::string_view key) const;
  // Changes the value and schedules a save within the save delay.
  void set(const std::string& key, const Json& value);
  // Writes the whole store now (temporary file, fsync, rename).
  Status save();
  // Writes only when there are changes that are not on disk yet.
  Status flush();

  // How many times the file has been written, and the last automatic save's
  // failure, if the latest one failed.
  std::uint64_t writes() const;
  std::optional<std::string> autosave_error() const;

 private:
  struct Timer;
  Store(std::filesystem::path path, Document data, std::chrono::milliseconds save_delay,
        asio::io_context& timers);
  void autosave();

  const std::filesystem::path path_;
  const std::chrono::milliseconds save_delay_;
  std::unique_ptr<Timer> timer_;

  mutable std::mutex data_lock_;  // data_, revision_, save_pending_
  Document data_;
  std::uint64_t revision_ = 0;
  bool save_pending_ = false;

  mutable std::mutex write_lock_;  // one writer at a time, in revision order
  std::uint64_t saved_revision_ = 0;
  std::uint64_t writes_ = 0;
  std::optional<std::string> autosave_error_;
};

// One store per file for the whole process, keyed by the resolved path.
class StoreRegistry {
 public:
  // Timers default to the shell's runtime.
  explicit StoreRegistry(std::chrono::milliseconds save_delay = kDefaultSaveDelay,
                         asio::io_context* timers = nullptr);

  // The open store of that file, or the file loaded. A failed load is not
  // remembered: the next open tries the file again.
  Result<std::shared_ptr<Store>> open(const std::filesystem::path& file);
  // Saves every store with unsaved changes (at exit); the first error, if any.
  Status flush_all();

 private:
  const std::chrono::milliseconds save_delay_;
  asio::io_context* timers_;
  std::mutex lock_;
  std::map<std::filesystem::path, std::shared_ptr<Store>> stores_;
};

// The process-wide registry that the plugin and the program share.
StoreRegistry& stores();

// The shared store of a file name in the application's config folder.
Result<std::shared_ptr<Store>> open_app_store(std::string_view identifier, std::string_view name);

// The "store" plugin: `load`, `get` and `set` for pages, over the shared
// registry; a page reaches its stores only through the ids `load` gave it.
// The exit run-event writes every unsaved change.
Plugin store_plugin();

}  // namespace shell::store
