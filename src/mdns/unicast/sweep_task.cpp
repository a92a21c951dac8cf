#include "mdns/unicast/sweep_task.hpp"

#include <fmt/format.h>
#include <utility>
#include <variant>

#include "util/log.hpp"

namespace zf::mdns::unicast {
namespace {

// The sweep logs as part of the refresh that started it.
constexpr std::string_view kLogTarget = kRefreshLogTarget;

// "[(a, b), (c, d)]", addresses dotted.
std::string range_list(const std::vector<network::Ipv4Range>& ranges) {
  std::string out = "[";
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (i > 0) out += ", ";
    out +=
        fmt::format("({}, {})", network::dotted(ranges[i].start), network::dotted(ranges[i].end));
  }
  out += "]";
  return out;
}

// A failed emit is no reason to stop the sweep.
void emit_quietly(const Emit& emit, std::string_view event, const nlohmann::json& payload) {
  if (emit) (void)emit(event, payload);
}

}  // namespace

shell::Runtime& sweep_runtime() {
  static shell::Runtime shared(1, "zelto-sweep");
  return shared;
}

void to_json(nlohmann::json& out, const ScanProgress& progress) {
  // Alphabetical is also the required order, so a plain object keeps it.
  out = nlohmann::json{{"done", progress.done}, {"total", progress.total}};
}

void on_sweep_item(const SweepItem& item, std::uint32_t& found, service::ServiceRegistry& registry,
                   const Emit& emit, std::uint64_t own_generation) {
  if (const auto* device = std::get_if<SweepItem::Found>(&item.value)) {
    auto added = registry.add_swept(device->record, own_generation);
    if (added && !*added) return;  // superseded: it belongs to no current list
    // Counted even when the registry refuses it.
    ++found;
    if (!added) log::warn(kLogTarget, "Failed to record swept service: {}", added.error());
    return;
  }
  const auto& progress = std::get<SweepItem::Progress>(item.value);
  emit_quietly(emit, "scan-progress", nlohmann::json(ScanProgress{progress.done, progress.total}));
}

asio::awaitable<void> sweep_task(Emit emit, std::vector<network::Ipv4Range> ranges,
                                 service::SharedRegistry registry, Generation generation,
                                 std::uint64_t own_generation, ProbeFunction probe) {
  const std::string listed = range_list(ranges);
  log::info(kLogTarget, "Sweeping {} by unicast; no local interface reaches them", listed);
  emit_quietly(emit, "scan-started", nullptr);

  std::uint32_t found = 0;
  co_await unicast_sweep(
      expand_ranges(ranges), SweepSettings{}, *generation, own_generation,
      [&](const SweepItem& item) { on_sweep_item(item, found, *registry, emit, own_generation); },
      std::move(probe));

  if (generation->load() == own_generation) {
    log::info(kLogTarget, "Sweep of {} found {} device(s)", listed, found);
    emit_quietly(emit, "scan-finished", found);
  } else {
    log::info(kLogTarget, "Sweep of generation {} superseded; dropping its results",
              own_generation);
  }
}

}  // namespace zf::mdns::unicast
