// Wall and CPU time of the sweep task inside the test network, as a refresh
// runs it on the sweeps' event loop:
// - SweepOfSilentAddresses: 1,024 addresses that never answer. Its bound:
//   ceil(1024 / 128) first-pass time-outs of 1 s plus as many retry time-outs
//   of 500 ms, 12 s in all (bench/sweep_silent.sh).
// - SweepOfRefusingSlash24: the off-link /24 where 255 addresses refuse at
//   once and one device answers, 511 probes (bench/sweep_vs_nmap.sh).
#include <benchmark/benchmark.h>

#include <atomic>
#include <future>
#include <memory>

#include "mdns/unicast/sweep_task.hpp"
#include "support/lab.hpp"

namespace {

using namespace zf;
namespace lab = zf::test::lab;

void sweep(benchmark::State& state, const char* first, const char* last) {
  const auto e = lab::env();
  if (!e || !lab::inside_lan(*e)) {
    state.SkipWithError("runs only inside the test network: bench/sweep_silent.sh");
    return;
  }
  const std::vector<network::Ipv4Range> ranges{
      {asio::ip::make_address_v4(first).to_uint(), asio::ip::make_address_v4(last).to_uint()}};
  std::uint64_t probes = 0;
  std::uint64_t found = 0;
  for (auto _ : state) {
    auto registry = std::make_shared<service::ServiceRegistry>();
    auto generation = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto finished = std::make_shared<std::promise<std::uint64_t>>();
    auto progress = std::make_shared<std::atomic<std::uint64_t>>(0);
    mdns::unicast::Emit emit = [finished, progress](std::string_view event,
                                                    const nlohmann::json& payload) -> Status {
      if (event == "scan-progress") ++*progress;
      if (event == "scan-finished") finished->set_value(payload.get<std::uint64_t>());
      return ok();
    };
    mdns::unicast::sweep_runtime().spawn(
        mdns::unicast::sweep_task(emit, ranges, registry, generation, 0));
    found += finished->get_future().get();
    probes += progress->load();
  }
  state.counters["probes"] =
      benchmark::Counter(static_cast<double>(probes), benchmark::Counter::kAvgIterations);
  state.counters["found"] =
      benchmark::Counter(static_cast<double>(found), benchmark::Counter::kAvgIterations);
}

void SweepOfSilentAddresses(benchmark::State& state) {
  sweep(state, lab::kSilentFirst, lab::kSilentLast);
  state.counters["bound_s"] = 12.0;
}

void SweepOfRefusingSlash24(benchmark::State& state) {
  sweep(state, lab::kRefusedFirst, lab::kRefusedLast);
}

BENCHMARK(SweepOfSilentAddresses)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(SweepOfRefusingSlash24)
    ->Iterations(1)
    ->Repetitions(9)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
