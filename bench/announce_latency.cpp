// How long after `avahi-browse -rp _vyr._tcp` on the same daemon a device's
// announcement reaches the watch channel as "upsert", and its goodbye as
// "removed". Runs only inside the test network (bench/announce_latency.sh).
//   bench_announce_latency [ROUNDS]
// With --flood: a link that carries COUNT bogus services before browsing
// starts: start -> the device in the registry, and its goodbye -> removed,
// beside `avahi-browse -p _vyr._tcp` started at the same time
// (bench/announce_latency_flood.sh).
//   bench_announce_latency --flood [COUNT]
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
#include "mdns/client.hpp"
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
  // The time is taken under the lock as the line is stored, so it marks when the reader thread
  // handed the line over; notify_all wakes every waiter, and each one checks its own parts again.
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(Clock::now(), std::move(line));
    changed_.notify_all();
  }
  // When the first line after `from` that holds every part arrived (with
  // `without`: that lacks it).
  std::optional<Clock::time_point> wait(std::size_t from, const std::vector<std::string>& parts,
                                        milliseconds limit, const std::string& without = {}) {
    // The predicate runs again on every add and rescans from `from`, so it finds the earliest
    // stored match, not only the newest line. It returns nothing once `limit` passes without a
    // match. With empty `parts` any line at or after `from` matches.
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
  // Callers read this just before an action, so a later wait starting at that index ignores lines
  // from earlier rounds.
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return lines_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Kept in arrival order and never trimmed, so indices taken from size() stay valid.
  std::vector<std::pair<Clock::time_point, std::string>> lines_;
};

// avahi-browse on the lab's bus, its output lines read as they come.
struct AvahiBrowse {
  pid_t pid = -1;
  std::thread reader;
  // The child's stdout goes to the pipe's write end, and the child closes the read end. `seen` is
  // captured by reference, so the Sightings must outlive this object. "-rp" also lists resolved
  // entries; the flood run passes "-p", which only lists.
  explicit AvahiBrowse(Sightings& seen, const char* flags = "-rp") {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>("avahi-browse"), const_cast<char*>(flags),
                    const_cast<char*>("_vyr._tcp"), nullptr};
    // posix_spawnp searches PATH for avahi-browse.
    if (posix_spawnp(&pid, "avahi-browse", &actions, nullptr, argv, environ) != 0)
      throw std::runtime_error("avahi-browse did not start");
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent closed its copy of the write end just before this, so getline reaches end of file
    // only when the child exits.
    reader = std::thread([fd = out[0], &seen] {
      // fdopen takes over the descriptor, so the fclose below also closes the pipe.
      FILE* in = ::fdopen(fd, "r");
      char* line = nullptr;
      std::size_t size = 0;
      while (::getline(&line, &size, in) > 0) seen.add(line);
      std::free(line);
      std::fclose(in);
    });
  }
  // The order matters: SIGTERM and waitpid end the child, which closes the pipe. getline in the
  // reader then fails and the thread returns, so join cannot hang.
  ~AvahiBrowse() {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    reader.join();
  }
};

// Sorts its own copy. For an even count it averages the two middle values, e.g. {4,1,3,2} gives
// (2+3)/2 = 2.5. For an odd count both indices are the middle one. An empty vector gives 0.
double median(std::vector<double> v) {
  std::ranges::sort(v);
  return v.empty() ? 0 : (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2;
}

// Keeps fractions, so 1234 µs becomes 1.234.
double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// A linear scan by exact id over one snapshot of the registry.
bool has(const service::ServiceRegistry& registry, const std::string& id) {
  auto records = registry.snapshot();
  return std::ranges::any_of(*records, [&](const auto& r) { return r.id == id; });
}

// One run on a flooded link; prints one line of figures, in seconds.
int flood_run(const lab::Env& e, int count) {
  // The wait for "announced" comes before any browsing, so the daemon already holds the flood when
  // the client and avahi-browse start.
  auto flood = lab::start_in_namespace(e.ns_far1,
                                       {"/usr/bin/python3", e.netns_dir + "/mdns_flood.py",
                                        lab::kFar1Address, std::to_string(count)},
                                       e.state + "/bench-flood.log");
  if (!flood.wait_for_output("announced", milliseconds(30000))) {
    std::fprintf(stderr, "the flood did not go out: %s\n", flood.output().c_str());
    return 1;
  }
  // The name has no spaces, so the "+;" and "-;" lines of avahi-browse -p contain it literally.
  const std::string instance = "Flooded-Sensor";  // avahi-browse -p escapes spaces
  const std::string id = instance + "._vyr._tcp.local.";
  auto real = lab::start_zeroconf_responder(e, e.ns_spare, lab::kSpareAddress, instance,
                                            "flooded-sensor", "02:00:00:00:01:13");
  if (!real.wait_for_output("registered after", milliseconds(20000))) return 1;
  // This gives the daemon time to cache the real device before either side starts browsing.
  std::this_thread::sleep_for(milliseconds(2000));  // in the daemon's cache

  auto registry = std::make_shared<service::ServiceRegistry>();
  mdns::MdnsClient client(registry, platform::create_avahi_browser);
  Sightings browsed;
  // One start time serves both avahi-browse and the client, so their figures are measured from the
  // same moment.
  const auto start = Clock::now();
  auto browse = std::make_unique<AvahiBrowse>(browsed, "-p");
  if (!client.start_discovery()) return 1;
  // Polls every 5 ms for up to 180 s.
  const bool seen =
      lab::wait_until([&] { return has(*registry, id); }, milliseconds(180000), milliseconds(5));
  const double appeared = std::chrono::duration<double>(Clock::now() - start).count();
  // avahi-browse started before the client, so by now its line is stored; only 1 s more is
  // allowed.
  auto listed = browsed.wait(0, {"+;", instance}, milliseconds(1000));
  // The daemon reports its cache newest first: the lab's devices come last.
  auto burst = browsed.wait(0, {"+;", "Bench\\032Unit"}, milliseconds(1000));
  const bool lab_devices = lab::wait_until(
      [&] {
        return has(*registry, "Lab Sensor._vyr._tcp.local.") &&
               has(*registry, "Bench Unit._vyr._tcp.local.");
      },
      milliseconds(180000), milliseconds(5));
  const double lab_seen = std::chrono::duration<double>(Clock::now() - start).count();
  // A 3 s pause before the goodbye.
  std::this_thread::sleep_for(milliseconds(3000));

  // Only browse lines after this index can count as the device's removal.
  const std::size_t from = browsed.size();
  const auto gone = Clock::now();
  real.stop(SIGTERM);
  const bool removed =
      lab::wait_until([&] { return !has(*registry, id); }, milliseconds(60000), milliseconds(5));
  const double removal = std::chrono::duration<double>(Clock::now() - gone).count();
  auto unlisted = browsed.wait(from, {"-;", instance}, milliseconds(1000));
  // A miss gives -1.0, which prints as -1.00.
  auto since = [](Clock::time_point from, std::optional<Clock::time_point> at) {
    return at ? std::chrono::duration<double>(*at - from).count() : -1.0;
  };
  std::printf(
      "flood %d: device in the registry %s%.2f s after start (avahi-browse lists it %.2f s, "
      "the whole cache %.2f s), the lab's two %s%.2f s; goodbye -> removed %s%.2f s "
      "(avahi-browse %.2f s)\n",
      count, seen ? "" : "not within ", appeared, since(start, listed), since(start, burst),
      lab_devices ? "" : "not within ", lab_seen, removed ? "" : "not within ", removal,
      since(gone, unlisted));
  std::fflush(stdout);
  // avahi-browse is stopped and its reader joined before the client stops discovery.
  browse.reset();
  (void)client.stop_discovery();
  flood.stop(SIGTERM);
  // Waits up to 5 s for the flood to withdraw its services before the run ends.
  flood.wait_for_output("withdrawn", milliseconds(5000));
  // Success requires the device to appear and be removed in time; whether the lab's two devices
  // appeared does not count.
  return seen && removed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const auto e = lab::env();
  // Exit code 2 outside the test network.
  if (!e || !lab::inside_lan(*e)) {
    std::fprintf(stderr, "runs only inside the test network: bench/announce_latency.sh\n");
    return 2;
  }
  if (argc > 1 && std::string(argv[1]) == "--flood") {
    // COUNT defaults to 3500; atoi turns non-numeric text into 0.
    const int code = flood_run(*e, argc > 2 ? std::atoi(argv[2]) : 3500);
    // _Exit skips destructors and atexit handlers; flood_run has already released its own objects
    // by the time it returns.
    std::_Exit(code);
  }
  // atoi turns non-numeric text into 0 rounds, and then every median is of an empty vector, which
  // gives 0.
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  auto registry = std::make_shared<service::ServiceRegistry>();
  // The watch and the final stop share this client.
  auto client = std::make_shared<commands::DiscoveryClient>(
      mdns::MdnsClient(registry, platform::create_avahi_browser));
  auto generation = std::make_shared<commands::GenerationCounter>(0);
  auto range = std::make_shared<commands::ScanRange>();
  Sightings watched;
  Sightings browsed;
  // The registry's ids after every change, to tell the watch's own share.
  Sightings registered;
  // Each change stores "registry:" followed by every id with a "|" after it. The "|" lets lag
  // match an exact id: "Latency-1._vyr._tcp.local.|" does not match inside
  // "Latency-10._vyr._tcp.local.|".
  const auto on_change = registry->changes().subscribe([&registered, &registry = *registry] {
    std::string ids = "registry:";
    if (auto records = registry.snapshot())
      for (const auto& r : *records) ids += r.id + "|";
    registered.add(std::move(ids));
  });
  // Shared with the channel; once it is false the channel returns false, and the watch ends at its
  // next send.
  auto open = std::make_shared<std::atomic<bool>>(true);
  // The coroutine lambda has no captures, and all its inputs are parameters, which live in the
  // coroutine frame after the temporary lambda is gone.
  shell::runtime().spawn([](auto channel, auto client, auto registry, auto generation,
                            auto range) -> asio::awaitable<void> {
    (void)co_await commands::watch_devices(std::move(channel), client, registry, generation, range);
  }(commands::WatchChannel([&watched, open](const std::string& text) {
                           watched.add(text);
                           return open->load();
                         }),
                                        client, registry, generation, range));
  // Started after the watch, with resolving on ("-rp").
  auto browse = std::make_unique<AvahiBrowse>(browsed);
  // Let both settle on the lab's own devices first.
  std::this_thread::sleep_for(milliseconds(1500));

  // How much later the watch saw `watch_type` than avahi-browse `browse_mark`
  // for `instance`, once `act` ran; nothing when either missed it.
  // Also how much later the registry had the change.
  struct Lag {
    // Milliseconds after avahi-browse; a negative value means the watch or registry came first.
    double watch, registry;
  };
  auto lag = [&](const std::string& instance, const char* watch_type, const char* browse_mark,
                 const std::function<void()>& act) -> std::optional<Lag> {
    // Sizes are taken before `act`, so only lines arriving after it can match.
    const std::size_t w = watched.size(), b = browsed.size(), r = registered.size();
    act();
    // The three waits run one after another, but each returns the stored arrival time, so the
    // order of waiting does not skew the lags.
    auto at_watch = watched.wait(w, {watch_type, instance}, milliseconds(10000));
    auto at_browse = browsed.wait(b, {browse_mark, instance}, milliseconds(10000));
    const std::string id = instance + "._vyr._tcp.local.|";
    // For an upsert this waits for the first snapshot containing the id; otherwise for the first
    // snapshot after `r` that lacks it.
    auto at_registry = std::string(watch_type).find("upsert") != std::string::npos
                           ? registered.wait(r, {"registry:", id}, milliseconds(10000))
                           : registered.wait(r, {"registry:"}, milliseconds(10000), id);
    if (!at_watch || !at_browse || !at_registry) return std::nullopt;
    // Example: avahi-browse at t and the watch at t + 12.3 ms give watch = +12.3.
    return Lag{ms(*at_watch - *at_browse), ms(*at_registry - *at_browse)};
  };
  std::vector<double> announce, goodbye, announce_registry, goodbye_registry;
  for (int round = 0; round < rounds; ++round) {
    // avahi-browse -p escapes spaces, so the name has none.
    const std::string instance = "Latency-" + std::to_string(round);
    // Declared outside both lambdas so the goodbye step can stop the same responder.
    lab::Process responder;
    // The announce is timed against avahi-browse's resolved line "=;", since "-rp" resolves.
    auto up = lag(instance, R"("type":"upsert")", "=;", [&] {
      responder =
          lab::start_zeroconf_responder(*e, e->ns_spare, lab::kSpareAddress, instance,
                                        "latency-" + std::to_string(round), "02:00:00:00:01:13");
    });
    // A 300 ms pause between the announce and the goodbye.
    std::this_thread::sleep_for(milliseconds(300));
    // "-;" is avahi-browse's removal line.
    auto down = lag(instance, R"("type":"removed")", "-;", [&] { responder.stop(SIGTERM); });
    // A single missed round ends the run with 1, and no medians are printed.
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
  // avahi-browse is stopped before the watch is closed and discovery is stopped.
  browse.reset();
  open->store(false);
  // Stops discovery only when the lock yields a client that is still running.
  if (auto guard = client->lock(); guard && (*guard)->running->load())
    (void)(*guard)->stop_discovery();
  std::fflush(stdout);
  // _Exit skips all destructors, including those of the objects the watch coroutine still holds.
  std::_Exit(0);  // the watch ends at its next send; nothing more to wait for
}
