// One look of the device watch at 100, 1,000 and 10,000 records: nothing
// changed, and one record changed, beside the tick it replaced (copy every
// record, compare every field) in the same run.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "commands/watch_devices.hpp"

namespace {

using namespace zf;

// i = 7 gives id "Vyr Unit 7._vyr._tcp.local." and address 10.0.0.7. `round` changes only the
// firmware value, so device(7, r) differs from the stored record in a single TXT entry.
service::ServiceRecord device(int i, int round = 0) {
  const std::string label = "Vyr Unit " + std::to_string(i);
  service::ServiceRecord r(label + "._vyr._tcp.local.", label, std::string(service::kServiceType));
  r.hostname = "vyr-" + std::to_string(i) + ".local.";
  r.addresses = {asio::ip::address_v4(0x0A000000u + static_cast<std::uint32_t>(i)),
                 asio::ip::make_address("fe80::1")};
  r.port = 8080;
  r.txt_records = {{"api_port", "8080"},
                   {"device_id", "id-" + std::to_string(i)},
                   {"model", "X1"},
                   {"lifecycle", "ready"},
                   {"health", "healthy"},
                   {"firmware", "2.4." + std::to_string(round)},
                   {"if0_mac", "02:00:00:00:00:01"},
                   {"channel", "stable"}};
  return r;
}

// Each benchmark builds its registry of n devices once, outside the timed loop.
struct Setup {
  service::ServiceRegistry registry;
  commands::ScanRange range;
  commands::GenerationCounter generation{0};
  explicit Setup(int n) {
    for (int i = 0; i < n; ++i) (void)registry.add(device(i));
  }
};

// The first look, outside the loop, sends every record; each timed look after it must send
// nothing.
void QuietLook(benchmark::State& state) {
  Setup s(static_cast<int>(state.range(0)));
  commands::WatchView view(0);
  (void)view.look(s.registry, s.range, s.generation);
  for (auto _ : state) {
    auto messages = view.look(s.registry, s.range, s.generation);
    if (!messages || !messages->empty()) state.SkipWithError("a quiet look sent something");
    benchmark::DoNotOptimize(messages);
  }
}

// Adding the record is outside the timed part. ++round makes its firmware differ on every
// iteration, so each look must send exactly one upsert.
void OneChangedLook(benchmark::State& state) {
  Setup s(static_cast<int>(state.range(0)));
  commands::WatchView view(0);
  (void)view.look(s.registry, s.range, s.generation);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (void)s.registry.add(device(7, ++round));
    state.ResumeTiming();
    auto messages = view.look(s.registry, s.range, s.generation);
    if (!messages || messages->size() != 1) state.SkipWithError("expected one upsert");
    benchmark::DoNotOptimize(messages);
  }
}

// The tick as it was: copies of every record, each compared field by field
// with the copy last sent.
void CopyingTick(benchmark::State& state) {
  // `sent` holds copies of every record, as they would have been last sent.
  Setup s(static_cast<int>(state.range(0)));
  std::unordered_map<std::string, service::ServiceRecord> sent;
  const auto first = s.registry.snapshot();
  for (const auto& r : *first) sent.emplace(r.id, r);
  for (auto _ : state) {
    auto snapshot = s.registry.snapshot();
    std::size_t changed = 0;
    std::unordered_set<std::string> seen;
    for (auto& record : *snapshot) {
      seen.insert(record.id);
      auto it = sent.find(record.id);
      // A whole-record comparison, field by field; a missing or different record counts as
      // changed.
      if (it != sent.end() && it->second == record) continue;
      ++changed;
    }
    // Ids that were sent but are no longer in the snapshot also count.
    for (const auto& [id, record] : sent) changed += seen.contains(id) ? 0 : 1;
    // Nothing changes between ticks, so `changed` stays 0; only the cost of copying and comparing
    // is measured.
    benchmark::DoNotOptimize(changed);
  }
}

// Each benchmark runs at 100, 1,000 and 10,000 records.
BENCHMARK(CopyingTick)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(QuietLook)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(OneChangedLook)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
