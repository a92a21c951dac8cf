/*
 * Decides whether this process is the first launch or hands its launch over to one already
 * running. acquire takes a file lock in the socket folder and tries to connect to the socket. If
 * that works, it sends the launch as JSON and waits for a one-byte answer; if not, it replaces a
 * stale socket, binds, listens and starts a thread running Listening::serve. serve polls the
 * listener, a wake pipe and up to kMaxPending half-read connections, and finish acknowledges each
 * complete message and posts the callback to the main thread. Instance's destructor writes to the
 * wake pipe to stop that thread and removes the socket only if its inode is unchanged.
 */
#include "plugins/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "plugins/process.hpp"
#include "shell/json.hpp"
#include "shell/posix_io.hpp"

namespace shell::single_instance {

namespace {

// A launch hands over a few arguments; anything bigger is not one.
constexpr std::size_t kMaxMessage = 1 << 20;
// Receive and send timeouts for the connecting side, applied by set_timeouts in hand_over, so that
// a stuck instance cannot hold a new launch forever.
constexpr int kIoTimeoutSeconds = 5;
// A hand-over is one short message: a peer that has not sent all of it by
// then is dropped, so that a slow one holds up nobody.
constexpr std::chrono::milliseconds kHandOverDeadline{2000};
// Hand-overs read at the same time; past that the oldest is dropped.
constexpr std::size_t kMaxPending = 16;

// Closes on scope exit unless released.
struct Fd {
  // -1 means nothing is owned; release hands the descriptor on without closing it, as acquire does
  // with the listener.
  int fd = -1;
  explicit Fd(int value = -1) : fd(value) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Copying is deleted so that no descriptor is closed twice.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int release() { return std::exchange(fd, -1); }
};

// lstat rather than stat, so a symbolic link to a folder is refused because it is not itself a
// directory. The folder must belong to the effective user and grant nothing to group or others:
// mode 0755 fails, since 0755 & 077 is 055, while 0700 passes.
Status private_dir(const std::filesystem::path& dir) {
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0)
    return fail("cannot use " + dir.string() + ": " + errno_text(errno));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
    return fail(dir.string() + " is not a private folder of this user");
  return {};
}

// setsockopt failures are ignored; the socket then simply works without timeouts.
void set_timeouts(int fd) {
  timeval timeout{kIoTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

// sun_path must also hold the terminating NUL, hence >=: with a 108-byte sun_path, paths of at
// most 107 characters fit.
Result<sockaddr_un> address_of(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) return fail("the socket path is too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// send() rather than write(): a peer gone must not raise SIGPIPE.
bool send_all(int fd, std::string_view data) {
  // Loops because send may take only part of the data; EINTR retries, and zero or any other error
  // gives false.
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A launch message is an object with an array of strings "args" and a string "cwd"; any other
// shape, or a single non-string argument, yields nothing, and extra members are ignored.
std::optional<Launch> parse_launch(std::string_view text) {
  auto read = parse_json(text);
  if (!read || !read->is_object()) return std::nullopt;
  const Json& message = *read;
  auto args = message.find("args");
  auto cwd = message.find("cwd");
  if (args == message.end() || !args->is_array() || cwd == message.end() || !cwd->is_string())
    return std::nullopt;
  Launch launch;
  for (const Json& arg : *args) {
    if (!arg.is_string()) return std::nullopt;
    launch.args.push_back(arg.get<std::string>());
  }
  launch.cwd = cwd->get<std::string>();
  return launch;
}

// Hands the launch to the listener on `fd`; true once it acknowledged.
Status hand_over(int fd, const Launch& launch) {
  // The listener's user is checked before anything is sent, so no arguments reach another user's
  // process.
  if (!peer_allowed(fd, ::geteuid())) return fail("the running instance belongs to another user");
  set_timeouts(fd);
  Json message = {{"args", launch.args}, {"cwd", launch.cwd}};
  // Shutting the write side tells the listener that the message is complete: serve treats a read
  // of zero bytes as its end.
  if (!send_all(fd, to_json_text(message)) || ::shutdown(fd, SHUT_WR) != 0)
    return fail("failed to reach the running instance: " + errno_text(errno));
  // Any single byte counts as the answer; a close without one, or the receive timeout, is a
  // failure.
  char ack = 0;
  ssize_t n;
  do {
    n = ::recv(fd, &ack, 1, 0);
  } while (n < 0 && errno == EINTR);
  if (n != 1) return fail("the running instance did not answer");
  return {};
}

}  // namespace

// XDG_RUNTIME_DIR is used only when it is absolute and passes private_dir; a relative or open one
// falls back to /tmp without an error.
Result<std::filesystem::path> socket_dir(std::string_view identifier) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime && runtime[0] == '/' && private_dir(runtime))
    return std::filesystem::path(runtime);
  // For identifier "app" and uid 1000 this gives /tmp/app-1000.
  std::filesystem::path fallback =
      std::filesystem::path("/tmp") / (std::string(identifier) + "-" + std::to_string(::geteuid()));
  // EEXIST is accepted because the folder may be left from an earlier run; private_dir then checks
  // owner and mode, so one made by another user is refused.
  if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("failed to create " + fallback.string() + ": " + errno_text(errno));
  if (auto ok = private_dir(fallback); !ok) return fail(ok.error());
  return fallback;
}

// A returned size other than sizeof(ucred) is treated as no answer.
std::optional<uid_t> peer_uid(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
      size != sizeof credentials)
    return std::nullopt;
  return credentials.uid;
}

bool peer_allowed(int fd, uid_t expected) {
  auto uid = peer_uid(fd);
  return uid && *uid == expected;
}

// listener and both ends of wake are owned here and closed by the destructor; wake[1] is written
// by Instance's destructor to end serve.
struct Instance::Listening {
  int listener = -1;
  int wake[2] = {-1, -1};
  Callback callback;
  Post post;

  ~Listening();
  void serve();
  // Answers a complete hand-over and passes it on; a malformed one gets no
  // answer.
  void finish(int connection, std::string_view text);
};

// An explicit options.dir skips socket_dir and its ownership checks.
Result<std::unique_ptr<Instance>> acquire(Options options) {
  std::filesystem::path dir;
  if (options.dir) {
    dir = *options.dir;
  } else {
    auto found = socket_dir(options.identifier);
    if (!found) return fail(found.error());
    dir = std::move(*found);
  }
  // Socket and lock share the folder, e.g. <dir>/app.sock and <dir>/app.lock.
  const std::filesystem::path path = dir / (options.identifier + ".sock");
  auto address = address_of(path);
  if (!address) return fail(address.error());

  // One launch at a time decides who listens, so that two launches that
  // both find a stale socket can't both replace it.
  const std::filesystem::path lock_path = dir / (options.identifier + ".lock");
  // O_NOFOLLOW refuses a symbolic link at the lock path. The lock lives as long as this Fd, so it
  // is released when acquire returns, after the new socket already listens.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.fd < 0) return fail("failed to open " + lock_path.string() + ": " + errno_text(errno));
  // flock blocks while another launch is inside acquire; EINTR retries.
  while (::flock(lock.fd, LOCK_EX) != 0)
    if (errno != EINTR)
      return fail("failed to lock " + lock_path.string() + ": " + errno_text(errno));

  {
    Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (client.fd < 0) return fail("failed to create a socket: " + errno_text(errno));
    // A successful connect means an instance is listening: the launch is handed over and a null
    // pointer returned.
    if (::connect(client.fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
      if (auto done = hand_over(client.fd, options.launch); !done) return fail(done.error());
      return std::unique_ptr<Instance>();
    }
    // ENOENT (no socket file) and ECONNREFUSED (a socket nobody listens on) mean no instance; any
    // other error stops the launch.
    if (errno != ENOENT && errno != ECONNREFUSED)
      return fail("failed to reach " + path.string() + ": " + errno_text(errno));
  }

  // Nobody listens: whatever is left at the path is stale.
  struct stat info {};
  // Only a socket is removed; a regular file or link at the path is an error, so nothing else gets
  // deleted.
  if (::lstat(path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) return fail(path.string() + " is not a socket");
    if (::unlink(path.c_str()) != 0)
      return fail("failed to remove the stale socket " + path.string() + ": " + errno_text(errno));
  }
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.fd < 0) return fail("failed to create a socket: " + errno_text(errno));
  if (::bind(listener.fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
    return fail("failed to bind " + path.string() + ": " + errno_text(errno));
  // The lstat here records the inode that the destructor compares later; on any failure the
  // freshly bound path is unlinked before returning.
  if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &info) != 0 ||
      ::listen(listener.fd, 8) != 0) {
    int error = errno;
    ::unlink(path.c_str());
    return fail("failed to listen on " + path.string() + ": " + errno_text(error));
  }

  // The constructor is private and acquire is its friend, so make_unique cannot reach it.
  std::unique_ptr<Instance> instance(new Instance());
  auto listening = std::make_shared<Instance::Listening>();
  // The wake pipe is what lets the destructor break serve out of poll.
  if (::pipe2(listening->wake, O_CLOEXEC) != 0) {
    int error = errno;
    ::unlink(path.c_str());
    return fail("failed to listen on " + path.string() + ": " + errno_text(error));
  }
  instance->path_ = path;
  instance->inode_ = info.st_ino;
  // From here Listening owns the listener and closes it; the Fd no longer does.
  listening->listener = listener.release();
  listening->callback = std::move(options.on_second_instance);
  listening->post = std::move(options.post);
  instance->listening_ = listening;
  // The thread holds its own shared_ptr, so Listening stays alive until serve returns even if the
  // Instance is gone.
  instance->thread_ = std::thread([listening] { listening->serve(); });
  return instance;
}

// The byte on wake[1] makes poll return with watched[1] set, and serve leaves its loop.
Instance::~Instance() {
  if (thread_.joinable()) {
    char stop = 1;
    (void)!::write(listening_->wake[1], &stop, 1);
    // Destroyed from its own hand-over: the thread stops at its next wait.
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
  // Remove the socket only if it is still the one this instance bound.
  struct stat info {};
  // If another launch has replaced the socket since, the inode differs and that socket is left
  // alone.
  if (::lstat(path_.c_str(), &info) == 0 && info.st_ino == inode_) ::unlink(path_.c_str());
}

// Runs when the last holder, the Instance or the thread, lets go; entries still at -1 are skipped.
Instance::Listening::~Listening() {
  for (int fd : {listener, wake[0], wake[1]})
    if (fd >= 0) ::close(fd);
}

// Reads every hand-over at once, each with its own deadline: a peer that
// trickles its message neither delays the next launch nor keeps the
// listener from accepting.
void Instance::Listening::serve() {
  using Clock = std::chrono::steady_clock;
  // A connection being read: its descriptor, its deadline and the bytes received so far.
  struct Pending {
    int fd;
    Clock::time_point deadline;
    std::string text;
  };
  std::vector<Pending> pending;
  // Closes and erases by index; every later entry moves down by one.
  auto drop = [&](std::size_t i) {
    ::close(pending[i].fd);
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
  };
  while (true) {
    const auto now = Clock::now();
    // Expired connections are closed without an answer before the next poll.
    for (std::size_t i = pending.size(); i-- > 0;)
      if (pending[i].deadline <= now) drop(i);
    // -1 makes poll wait forever when nothing is pending; otherwise the nearest deadline is used,
    // rounded up so poll does not wake just before it. Deadlines 300 ms and 1200 ms away give 300.
    int timeout = -1;
    for (const Pending& p : pending) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(p.deadline - now).count();
      timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
    }
    // Slot 0 is the listener, slot 1 the wake pipe, then one slot per pending connection in the
    // order of pending.
    std::vector<pollfd> watched = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
    for (const Pending& p : pending) watched.push_back({p.fd, POLLIN, 0});
    // A poll failure other than EINTR ends the loop.
    if (::poll(watched.data(), watched.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Any event on the wake pipe, hang-up included, stops the thread.
    if (watched[1].revents != 0) break;
    // `watched` holds the pending connections after its first two, in order;
    // going backwards, a drop moves none that is still to be looked at.
    for (std::size_t i = pending.size(); i-- > 0;) {
      // A connection without events this round is skipped.
      if (watched[i + 2].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(pending[i].fd, buffer, sizeof buffer, 0);
      // EAGAIN: the socket is non-blocking and nothing is readable yet.
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // Data that still fits within kMaxMessage is appended; a read that would pass it falls
      // through and drops the connection unanswered.
      if (n > 0 && pending[i].text.size() + static_cast<std::size_t>(n) <= kMaxMessage) {
        pending[i].text.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      // Zero bytes means the peer shut its write side, so the message is complete; an error or an
      // oversized message is dropped without finish.
      if (n == 0) finish(pending[i].fd, pending[i].text);
      drop(i);
    }
    // Accepting after reading means a new connection is polled first in the next round.
    if (watched[0].revents & POLLIN) {
      // Accepted non-blocking so that recv in serve never waits; a failed accept is skipped.
      const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (connection < 0) continue;
      // Another user's process gets nothing, not even an answer.
      if (!peer_allowed(connection, ::geteuid())) {
        ::close(connection);
        continue;
      }
      // New connections go to the back, so index 0 is the oldest one, dropped to make room.
      if (pending.size() >= kMaxPending) drop(0);
      pending.push_back({connection, Clock::now() + kHandOverDeadline, {}});
    }
  }
  // Connections still pending at stop are closed unanswered.
  for (const Pending& p : pending) ::close(p.fd);
}

// The acknowledgement goes out before the callback runs, so the second launch can exit without
// waiting for it; a failed send does not stop the callback.
void Instance::Listening::finish(int connection, std::string_view text) {
  auto launch = parse_launch(text);
  if (!launch) return;
  (void)send_all(connection, "1");
  if (!callback) return;
  // The callback is copied into the job so it does not depend on Listening; with no post the job
  // runs on the listening thread itself.
  auto job = [callback = callback, launch = std::move(*launch)]() mutable {
    callback(std::move(launch));
  };
  if (post)
    post(std::move(job));
  else
    job();
}

// instance is shared by setup and the exit hook; a missing exit defaults to std::exit.
Plugin plugin(SecondInstanceHook callback, std::function<void(int)> exit) {
  auto instance = std::make_shared<std::unique_ptr<Instance>>();
  if (!exit) exit = [](int code) { std::exit(code); };
  Plugin out;
  out.name = std::string(kPluginName);
  out.setup = [instance, callback = std::move(callback), exit](AppHandle& app) -> Status {
    Options options;
    options.identifier = app.context().identifier;
    // If the arguments or working directory cannot be read, the launch is still handed over with
    // them left empty.
    auto args = process::own_arguments();
    if (args) options.launch.args = std::move(*args);
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd)) options.launch.cwd = cwd;
    // The plugin lives in the application; hold it weakly to avoid a cycle.
    std::weak_ptr<detail::AppCore> weak = app.core();
    // Once the application is gone, weak.lock fails and the job is dropped.
    options.post = [weak](std::function<void()> job) {
      if (auto core = weak.lock()) AppHandle(core).main_loop().post(std::move(job));
    };
    options.on_second_instance = [weak, callback](Launch launch) {
      auto core = weak.lock();
      if (!core || !callback) return;
      AppHandle handle(core);
      callback(handle, std::move(launch.args), std::move(launch.cwd));
    };
    auto acquired = acquire(std::move(options));
    if (!acquired) return fail(acquired.error());
    // A null instance means the launch was handed over: exit(0) runs, and if it returns, setup
    // reports success.
    if (!*acquired) {
      exit(0);
      return {};
    }
    *instance = std::move(*acquired);
    return {};
  };
  out.on_run_event = [instance](AppHandle&, const RunEvent& event) {
    // Destroying the Instance at exit stops the thread and removes the socket.
    if (event.kind == RunEvent::Kind::exit) instance->reset();
  };
  return out;
}

}  // namespace shell::single_instance
