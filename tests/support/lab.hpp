#pragma once
// The test network of tests/netns/ as integration tests see it: its names
// (from the environment that with-lab.sh sets), its fixed addresses, and
// helpers to run extra programs inside its namespaces.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace zf::test::lab {

// Fixed addresses (see tests/netns/README.md).
inline constexpr const char* kLanAddress = "10.98.1.1";        // our program's side
inline constexpr const char* kDev1Address = "10.98.1.11";      // "Lab Sensor", zeroconf
inline constexpr const char* kDev2Address = "10.98.1.12";      // "Bench Unit", avahi
inline constexpr const char* kSpareAddress = "10.98.1.13";     // nothing until a test starts it
inline constexpr const char* kFar1Address = "10.98.1.21";      // router to the off-link ranges
inline constexpr const char* kFarDeviceAddress = "10.98.5.7";  // "Far Sensor", off-link
// 10.98.5.0/24 without .7: local to far-1, refused at once (ICMP port unreachable).
inline constexpr const char* kRefusedFirst = "10.98.5.0";
inline constexpr const char* kRefusedLast = "10.98.5.255";
// 10.98.8.0/22 (1024 addresses): dropped silently inside far-1.
inline constexpr const char* kSilentFirst = "10.98.8.0";
inline constexpr const char* kSilentLast = "10.98.11.255";

struct Env {
  std::string state;      // logs of the lab and of what tests start
  std::string netns_dir;  // tests/netns (zc_responder.py and configs)
  std::string ns_lan, ns_dev1, ns_dev2, ns_spare, ns_far1, ns_far7;
  std::string bus;       // D-Bus address of the bus with our side's avahi-daemon
  std::string bare_bus;  // a bus without any avahi-daemon
};

// The lab's names, or nothing when the test does not run under with-lab.sh.
inline std::optional<Env> env() {
  auto get = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    return v ? v : "";
  };
  Env e{get("ZF_LAB_STATE"),   get("ZF_LAB_NETNS_DIR"), get("ZF_LAB_NS_LAN"),
        get("ZF_LAB_NS_DEV1"), get("ZF_LAB_NS_DEV2"),   get("ZF_LAB_NS_SPARE"),
        get("ZF_LAB_NS_FAR1"), get("ZF_LAB_NS_FAR7"),   get("ZF_LAB_BUS"),
        get("ZF_LAB_BARE_BUS")};
  if (e.state.empty() || e.ns_lan.empty() || e.bus.empty()) return std::nullopt;
  return e;
}

// Whether this process runs inside the lab's program-side namespace, so what
// it sends can never leave through the host's interfaces.
inline bool inside_lan(const Env& e) {
  struct stat own = {};
  struct stat lan = {};
  return ::stat("/proc/self/ns/net", &own) == 0 &&
         ::stat(("/run/netns/" + e.ns_lan).c_str(), &lan) == 0 && own.st_dev == lan.st_dev &&
         own.st_ino == lan.st_ino;
}

// Polls `done` until it holds or `deadline` has passed; returns its last answer.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds deadline,
                       std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (true) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(step);
  }
}

inline std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A program started by a test; stopped (SIGTERM, then SIGKILL) when dropped.
class Process {
 public:
  Process() = default;
  Process(pid_t pid, std::string log) : pid_(pid), log_(std::move(log)) {}
  Process(Process&& o) noexcept : pid_(std::exchange(o.pid_, -1)), log_(std::move(o.log_)) {}
  Process& operator=(Process&& o) noexcept {
    if (this != &o) {
      stop();
      pid_ = std::exchange(o.pid_, -1);
      log_ = std::move(o.log_);
    }
    return *this;
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() { stop(); }

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }
  const std::string& log_path() const { return log_; }
  std::string output() const { return read_text(log_); }
  // Waits until the program's output holds `text`.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds deadline) const {
    return wait_until([&] { return output().find(text) != std::string::npos; }, deadline);
  }

  // Sends `sig`, waits up to `grace` for the exit, then kills. Returns the
  // wait status, or -1 when nothing ran.
  int stop(int sig = SIGTERM, std::chrono::milliseconds grace = std::chrono::milliseconds(5000)) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, sig);
    int status = 0;
    bool exited = wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, grace,
                             std::chrono::milliseconds(10));
    if (!exited) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  std::string log_;
};

// Runs argv inside namespace `ns` (`ip netns exec`, which execs the program
// itself, so the pid is the program's); stdout and stderr go to `log`.
inline Process start_in_namespace(const std::string& ns, const std::vector<std::string>& argv,
                                  const std::string& log) {
  std::vector<std::string> full{"ip", "netns", "exec", ns};
  full.insert(full.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  for (auto& a : full) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "ip", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("posix_spawnp ip failed: " + std::to_string(rc));
  return Process(pid, log);
}

// Runs argv to its end; true when it exits with 0. Spawned, not forked
// (std::system): ThreadSanitizer cannot follow a fork of a threaded test.
inline bool run_to_end(const std::vector<std::string>& argv) {
  std::vector<std::string> owned(argv);
  std::vector<char*> args;
  for (auto& a : owned) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// "stop": our side's avahi-daemon goes away (as in a package upgrade) and
// has exited on return; "start": it is back and serves.
inline bool lan_daemon(const Env& e, const std::string& what) {
  return run_to_end({e.netns_dir + "/lab.sh", "lan-daemon", what});
}

// A python3-zeroconf responder publishing one _vyr._tcp instance (TXT as
// tests/netns/zc_responder.py sets it) until stopped; SIGTERM sends goodbyes.
// `address` must be an address of `ns`.
inline Process start_zeroconf_responder(const Env& e, const std::string& ns,
                                        const std::string& address, const std::string& instance,
                                        const std::string& host, const std::string& mac) {
  std::string log = e.state + "/zc-" + host + ".log";
  return start_in_namespace(
      ns, {"/usr/bin/python3", e.netns_dir + "/zc_responder.py", address, instance, host, mac},
      log);
}

}  // namespace zf::test::lab
