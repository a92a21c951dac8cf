#pragma once
// Single instance: the first launch listens on a Unix socket named after the
// application identifier, in a folder only its user can enter; a later
// launch of the same user connects, hands over its arguments and working
// directory, and ends with exit code 0. The first instance's callback then
// runs on its main thread.
#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/app.hpp"
#include "shell/result.hpp"

namespace shell::single_instance {

inline constexpr std::string_view kPluginName = "single-instance";

struct Launch {
  std::vector<std::string> args;
  std::string cwd;
};

using Callback = std::function<void(Launch)>;
// Hands a job to the main thread.
using Post = std::function<void(std::function<void()>)>;

// $XDG_RUNTIME_DIR when it is an absolute folder of this user that only it
// can enter; otherwise /tmp/<identifier>-<uid>, created that way. A folder
// that exists with another owner or open permissions is refused.
Result<std::filesystem::path> socket_dir(std::string_view identifier);

// The peer's user of a connected Unix socket, from SO_PEERCRED.
std::optional<uid_t> peer_uid(int fd);
// Only the same user may hand a launch over (or take one).
bool peer_allowed(int fd, uid_t expected);

struct Options {
  std::string identifier;
  Launch launch;  // what this process hands over when another one runs
  Callback on_second_instance;
  Post post;
  std::optional<std::filesystem::path> dir;  // default: socket_dir(identifier)
};

// The listener of the first instance; stops and removes its socket when
// destroyed.
class Instance {
 public:
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  const std::filesystem::path& socket_path() const { return path_; }

 private:
  friend Result<std::unique_ptr<Instance>> acquire(Options options);
  Instance() = default;

  // What the listening thread works with. It is shared because the thread
  // may outlive the instance: the last hold on the application can be let
  // go on that thread while it hands a launch over.
  struct Listening;

  std::filesystem::path path_;
  ino_t inode_ = 0;
  std::shared_ptr<Listening> listening_;
  std::thread thread_;
};

// Either this process becomes the instance that later launches find, or a
// running instance took this launch over (null: the caller ends with 0).
// A socket that nothing listens on any more is replaced.
Result<std::unique_ptr<Instance>> acquire(Options options);

// The plugin, for registration from the setup hook: `callback` runs on the
// main thread with a later launch's arguments and working directory. A
// process whose launch was handed over ends through `exit` with code 0.
using SecondInstanceHook =
    std::function<void(AppHandle&, std::vector<std::string> args, std::string cwd)>;
Plugin plugin(SecondInstanceHook callback, std::function<void(int)> exit = {});

}  // namespace shell::single_instance
