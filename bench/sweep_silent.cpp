// Wall and CPU time of a sweep over 1,024 addresses that never answer, as the
// sweep task runs it. Its bound: ceil(1024 / 128) first-pass time-outs of 1 s
// plus as many retry time-outs of 500 ms, 12 s in all.
#include <benchmark/benchmark.h>

#include <atomic>
#include <future>
#include <memory>

#include "mdns/unicast/sweep_task.hpp"
#include "shell/runtime.hpp"
#include "support/lab.hpp"

namespace {

using namespace zf;
namespace lab = zf::test::lab;

// Reports a skip, not a failure, outside the test network.
void SweepOfSilentAddresses(benchmark::State& state) {
  const auto e = lab::env();
  if (!e || !lab::inside_lan(*e)) {
    state.SkipWithError("runs only inside the test network: bench/sweep_silent.sh");
    return;
  }
  // A single range from kSilentFirst to kSilentLast.
  const std::vector<network::Ipv4Range> silent{
      {asio::ip::make_address_v4(lab::kSilentFirst).to_uint(),
       asio::ip::make_address_v4(lab::kSilentLast).to_uint()}};
  std::uint64_t probes = 0;
  std::uint64_t found = 0;
  for (auto _ : state) {
    auto registry = std::make_shared<service::ServiceRegistry>();
    auto generation = std::make_shared<std::atomic<std::uint64_t>>(0);
    // Set by the scan-finished event with the count found; get() blocks, so each iteration times
    // one whole sweep on the runtime.
    auto finished = std::make_shared<std::promise<std::uint64_t>>();
    auto progress = std::make_shared<std::atomic<std::uint64_t>>(0);
    mdns::unicast::Emit emit = [finished, progress](std::string_view event,
                                                    const nlohmann::json& payload) -> Status {
      // Each scan-progress event counts as one probe.
      if (event == "scan-progress") ++*progress;
      if (event == "scan-finished") finished->set_value(payload.get<std::uint64_t>());
      return ok();
    };
    shell::runtime().spawn(mdns::unicast::sweep_task(emit, silent, registry, generation, 0));
    found += finished->get_future().get();
    probes += progress->load();
  }
  // Sums over all iterations; with Iterations(1) each repetition reports one sweep's figures.
  state.counters["probes"] = static_cast<double>(probes);
  state.counters["found"] = static_cast<double>(found);
  // ceil(1024 / 128) = 8 waves: 8 × 1 s + 8 × 0.5 s = 12 s.
  state.counters["bound_s"] = 12.0;
}

// Wall time and the whole process's CPU time, three repetitions of one sweep each.
BENCHMARK(SweepOfSilentAddresses)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
