// How long after `avahi-browse -rp _vyr._tcp` on the same daemon a device's
// announcement reaches the watch channel as "upsert", and its goodbye as
// "removed". Runs only inside the test network (bench/announce_latency.sh).
//   bench_announce_latency [ROUNDS]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/watch_devices.hpp"
#include "platform/avahi_browser.hpp"
#include "shell/runtime.hpp"
#include "support/lab.hpp"

namespace {

using namespace zf;
namespace lab = zf::test::lab;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Lines seen, with the time each arrived; shared by both sides.
class Sightings {
 public:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(Clock::now(), std::move(line));
    changed_.notify_all();
  }
  // When the first line after `from` that holds every part arrived (with
  // `without`: that lacks it).
  std::optional<Clock::time_point> wait(std::size_t from, const std::vector<std::string>& parts,
                                        milliseconds limit, const std::string& without = {}) {
    std::unique_lock lock(mutex_);
    std::optional<Clock::time_point> at;
    changed_.wait_for(lock, limit, [&] {
      for (std::size_t i = from; i < lines_.size(); ++i)
        if (std::ranges::all_of(
                parts,
                [&](const auto& p) { return lines_[i].second.find(p) != std::string::npos; }) &&
            (without.empty() || lines_[i].second.find(without) == std::string::npos)) {
          at = lines_[i].first;
          return true;
        }
      return false;
    });
    return at;
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return lines_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<Clock::time_point, std::string>> lines_;
};

// avahi-browse on the lab's bus, its output lines read as they come.
struct AvahiBrowse {
  pid_t pid = -1;
  std::thread reader;
  explicit AvahiBrowse(Sightings& seen) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>("avahi-browse"), const_cast<char*>("-rp"),
                    const_cast<char*>("_vyr._tcp"), nullptr};
    if (posix_spawnp(&pid, "avahi-browse", &actions, nullptr, argv, environ) != 0)
      throw std::runtime_error("avahi-browse did not start");
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    reader = std::thread([fd = out[0], &seen] {
      FILE* in = ::fdopen(fd, "r");
      char* line = nullptr;
      std::size_t size = 0;
      while (::getline(&line, &size, in) > 0) seen.add(line);
      std::free(line);
      std::fclose(in);
    });
  }
  ~AvahiBrowse() {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    reader.join();
  }
};

double median(std::vector<double> v) {
  std::ranges::sort(v);
  return v.empty() ? 0 : (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2;
}

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const auto e = lab::env();
  if (!e || !lab::inside_lan(*e)) {
    std::fprintf(stderr, "runs only inside the test network: bench/announce_latency.sh\n");
    return 2;
  }
  auto registry = std::make_shared<service::ServiceRegistry>();
  auto client = std::make_shared<commands::DiscoveryClient>(
      mdns::MdnsClient(registry, platform::create_avahi_browser));
  auto generation = std::make_shared<commands::GenerationCounter>(0);
  auto range = std::make_shared<commands::ScanRange>();
  Sightings watched;
  Sightings browsed;
  // The registry's ids after every change, to tell the watch's own share.
  Sightings registered;
  const auto on_change = registry->changes().subscribe([&registered, &registry = *registry] {
    std::string ids = "registry:";
    if (auto records = registry.snapshot())
      for (const auto& r : *records) ids += r.id + "|";
    registered.add(std::move(ids));
  });
  auto open = std::make_shared<std::atomic<bool>>(true);
  shell::runtime().spawn([](auto channel, auto client, auto registry, auto generation,
                            auto range) -> asio::awaitable<void> {
    (void)co_await commands::watch_devices(std::move(channel), client, registry, generation, range);
  }(commands::WatchChannel([&watched, open](const std::string& text) {
                           watched.add(text);
                           return open->load();
                         }),
                                        client, registry, generation, range));
  auto browse = std::make_unique<AvahiBrowse>(browsed);
  // Let both settle on the lab's own devices first.
  std::this_thread::sleep_for(milliseconds(1500));

  // How much later the watch saw `watch_type` than avahi-browse `browse_mark`
  // for `instance`, once `act` ran; nothing when either missed it.
  // Also how much later the registry had the change.
  struct Lag {
    double watch, registry;
  };
  auto lag = [&](const std::string& instance, const char* watch_type, const char* browse_mark,
                 const std::function<void()>& act) -> std::optional<Lag> {
    const std::size_t w = watched.size(), b = browsed.size(), r = registered.size();
    act();
    auto at_watch = watched.wait(w, {watch_type, instance}, milliseconds(10000));
    auto at_browse = browsed.wait(b, {browse_mark, instance}, milliseconds(10000));
    const std::string id = instance + "._vyr._tcp.local.|";
    auto at_registry = std::string(watch_type).find("upsert") != std::string::npos
                           ? registered.wait(r, {"registry:", id}, milliseconds(10000))
                           : registered.wait(r, {"registry:"}, milliseconds(10000), id);
    if (!at_watch || !at_browse || !at_registry) return std::nullopt;
    return Lag{ms(*at_watch - *at_browse), ms(*at_registry - *at_browse)};
  };
  std::vector<double> announce, goodbye, announce_registry, goodbye_registry;
  for (int round = 0; round < rounds; ++round) {
    // avahi-browse -p escapes spaces, so the name has none.
    const std::string instance = "Latency-" + std::to_string(round);
    lab::Process responder;
    auto up = lag(instance, R"("type":"upsert")", "=;", [&] {
      responder =
          lab::start_zeroconf_responder(*e, e->ns_spare, lab::kSpareAddress, instance,
                                        "latency-" + std::to_string(round), "02:00:00:00:01:13");
    });
    std::this_thread::sleep_for(milliseconds(300));
    auto down = lag(instance, R"("type":"removed")", "-;", [&] { responder.stop(SIGTERM); });
    if (!up || !down) {
      std::fprintf(stderr, "round %d: %s not seen by both\n", round, up ? "goodbye" : "announce");
      return 1;
    }
    announce.push_back(up->watch);
    goodbye.push_back(down->watch);
    announce_registry.push_back(up->registry);
    goodbye_registry.push_back(down->registry);
    std::printf("round %d: upsert %+.1f ms (registry %+.1f), removed %+.1f ms (registry %+.1f)\n",
                round, up->watch, up->registry, down->watch, down->registry);
  }
  std::printf(
      "median of %d rounds, after avahi-browse on the same daemon: announce -> upsert %+.1f ms "
      "(in the registry %+.1f ms), goodbye -> removed %+.1f ms (out of the registry %+.1f ms)\n",
      rounds, median(announce), median(announce_registry), median(goodbye),
      median(goodbye_registry));
  browse.reset();
  open->store(false);
  if (auto guard = client->lock(); guard && (*guard)->running->load())
    (void)(*guard)->stop_discovery();
  std::fflush(stdout);
  std::_Exit(0);  // the watch ends at its next send; nothing more to wait for
}
