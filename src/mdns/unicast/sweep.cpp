/*
 * Runs the unicast sweep as a series of passes. Each pass probes every pending address with a
 * bounded number in flight, hands each result to the callback in finish order, and carries the
 * silent addresses, sorted ascending, into the next pass. InFlight holds the slot pool, one
 * cancellation signal per slot, the queue of finished probes and a timer used only as a wake-up:
 * probe completions push into the queue and cancel the timer, and next() waits on it. The sweep
 * and its probes all run on the strand that unicast_sweep creates. Any exit from run_passes
 * abandons the probes still out.
 */
#include "mdns/unicast/sweep.hpp"

#include <algorithm>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <deque>
#include <exception>
#include <utility>

namespace zf::mdns::unicast {
namespace {

// One probe's outcome. The record is empty when the probe found nothing or threw.
struct Finished {
  asio::ip::address_v4 address;
  std::optional<service::ServiceRecord> record;
};

// What the sweep shares with the completions of its probes. The sweep and
// all its probes run on one strand, so none of this needs a lock.
class InFlight {
 public:
  // The timer's expiry is the maximum time point, so a wait on it ends only through cancel().
  // free_ is filled in descending order so back() yields slot 0 first: with 3 slots free_ is {2,
  // 1, 0}.
  InFlight(const asio::strand<asio::any_io_executor>& strand, std::size_t slots)
      : strand_(strand), wake_(strand, asio::steady_timer::time_point::max()), signals_(slots) {
    free_.reserve(slots);
    for (std::size_t i = slots; i > 0; --i) free_.push_back(i - 1);
  }

  // True once every slot holds a running probe.
  bool full() const { return free_.empty(); }

  // Callers check full() first; this takes a slot from free_ and must not run with the pool empty.
  // The completion captures `self`, so the InFlight outlives run_passes until every spawned probe
  // has completed.
  void start(const std::shared_ptr<InFlight>& self, const ProbeFunction& probe,
             asio::ip::address_v4 target, std::chrono::milliseconds timeout) {
    const std::size_t slot = free_.back();
    free_.pop_back();
    asio::co_spawn(strand_, probe(target, timeout),
                   asio::bind_cancellation_slot(
                       signals_[slot].slot(),
                       [self, slot, target](std::exception_ptr error,
                                            std::optional<service::ServiceRecord> record) {
                         // A thrown exception counts as silence, so the address goes to the retry
                         // list like any unanswered one.
                         self->finish(slot, target, error ? std::nullopt : std::move(record));
                       }));
  }

  // The next finished probe, in finish order; waits while none has finished.
  asio::awaitable<Finished> next() {
    // A finish that comes while no wait is pending leaves its entry here, so the queue is checked
    // before any wait.
    while (finished_.empty()) {
      // The cancel sent by finish() surfaces as an error code. That is the expected wake-up, so it
      // is captured and ignored rather than thrown.
      asio::error_code cancelled;
      co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
    }
    Finished first = std::move(finished_.front());
    finished_.pop_front();
    co_return first;
  }

  // Cancels every probe still out; whatever they report later is dropped.
  void abandon() {
    // Repeat calls do nothing.
    if (abandoned_) return;
    abandoned_ = true;
    finished_.clear();
    // Slots listed in free_ are idle. Only occupied slots get the terminal cancellation.
    std::vector<bool> idle(signals_.size(), false);
    for (std::size_t slot : free_) idle[slot] = true;
    for (std::size_t slot = 0; slot < signals_.size(); ++slot)
      if (!idle[slot]) signals_[slot].emit(asio::cancellation_type::terminal);
  }

 private:
  void finish(std::size_t slot, asio::ip::address_v4 target,
              std::optional<service::ServiceRecord> record) {
    // After abandon() the slot is not returned and the result is discarded.
    if (abandoned_) return;
    free_.push_back(slot);
    finished_.push_back({target, std::move(record)});
    // Wakes a next() that is waiting. If none is waiting, the loop in next() finds the entry
    // without waiting.
    wake_.cancel();
  }

  asio::strand<asio::any_io_executor> strand_;
  asio::steady_timer wake_;
  // Indexed by slot number; each is bound to whichever probe occupies that slot.
  std::vector<asio::cancellation_signal> signals_;
  std::vector<std::size_t> free_;
  // Results not yet taken by next(), oldest first.
  std::deque<Finished> finished_;
  bool abandoned_ = false;
};

asio::awaitable<void> run_passes(asio::strand<asio::any_io_executor> strand,
                                 std::vector<asio::ip::address_v4> targets, SweepSettings settings,
                                 const std::atomic<std::uint64_t>& generation,
                                 std::uint64_t own_generation, SweepCallback callback,
                                 ProbeFunction probe) {
  const std::uint32_t passes = std::max<std::uint32_t>(settings.passes, 1);
  // The slot count is at least 1 and no more than the number of targets. For example,
  // max_in_flight 128 with 10 targets gives 10 slots.
  const std::size_t limit = std::min(std::max<std::size_t>(settings.max_in_flight, 1),
                                     std::max<std::size_t>(targets.size(), 1));
  auto in_flight = std::make_shared<InFlight>(strand, limit);
  // However this ends, no probe outlives it unabandoned.
  struct AbandonOnExit {
    InFlight& in_flight;
    // Runs on every way out of run_passes, the generation check's co_return included.
    ~AbandonOnExit() { in_flight.abandon(); }
  } abandon_on_exit{*in_flight};

  // Counts finished probes across all passes, not only the current one.
  std::uint32_t done = 0;
  std::vector<asio::ip::address_v4> retry;
  for (std::uint32_t pass = 0; pass < passes; ++pass) {
    // Every address answered, so no further pass is needed.
    if (targets.empty()) break;
    // Includes the current pass.
    const std::uint32_t passes_left = passes - pass;
    auto remaining = static_cast<std::uint32_t>(targets.size());
    retry.clear();
    retry.reserve(targets.size());
    const auto timeout = pass == 0 ? settings.first_pass_timeout : settings.retry_pass_timeout;

    std::size_t next_target = 0;
    // Refills free slots with the next unstarted targets, in list order.
    auto top_up = [&] {
      while (next_target < targets.size() && !in_flight->full())
        in_flight->start(in_flight, probe, targets[next_target++], timeout);
    };
    top_up();
    while (remaining > 0) {
      Finished finished = co_await in_flight->next();
      // The generation is checked only when a probe finishes. The result in hand is then dropped
      // unreported.
      if (generation.load() != own_generation) co_return;
      ++done;
      --remaining;
      if (finished.record)
        callback(SweepItem{SweepItem::Found{std::move(*finished.record)}});
      else
        retry.push_back(finished.address);
      const auto retried = static_cast<std::uint32_t>(retry.size());
      // The total is the most probes that can still run. With 10 targets and 2 passes, a first
      // result that is silent gives done 1, remaining 9 and retried 1, so the total is 1 + 9·2 +
      // 1·1 = 20. A first result that answers gives 19. In the last pass the retried term is zero.
      callback(SweepItem{
          SweepItem::Progress{done, done + remaining * passes_left + retried * (passes_left - 1)}});
      top_up();
    }
    // The next pass then walks the silent addresses in ascending order, whatever order they
    // finished in.
    std::sort(retry.begin(), retry.end());
    targets.swap(retry);
  }
}

}  // namespace

// Ranges are counted first so the vector is allocated once. A range with start above end adds
// nothing. For example, {10, 12} adds 3 addresses.
std::vector<asio::ip::address_v4> expand_ranges(std::span<const network::Ipv4Range> ranges) {
  std::size_t count = 0;
  for (const auto& range : ranges)
    if (range.start <= range.end) count += std::size_t{range.end - range.start} + 1;
  std::vector<asio::ip::address_v4> addresses;
  addresses.reserve(count);
  for (const auto& range : ranges) {
    if (range.start > range.end) continue;
    // Stepping stops at the end, so a range ending at 255.255.255.255 never wraps.
    for (std::uint32_t address = range.start;; ++address) {
      addresses.emplace_back(address);
      if (address == range.end) break;
    }
  }
  return addresses;
}

// Creates a fresh strand on the caller's executor and awaits run_passes on it, so the caller
// resumes only after the sweep ends. An exception in run_passes reaches the caller through
// use_awaitable.
asio::awaitable<void> unicast_sweep(std::vector<asio::ip::address_v4> targets,
                                    SweepSettings settings,
                                    const std::atomic<std::uint64_t>& generation,
                                    std::uint64_t own_generation, SweepCallback callback,
                                    ProbeFunction probe) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_await asio::co_spawn(strand,
                          run_passes(strand, std::move(targets), settings, generation,
                                     own_generation, std::move(callback), std::move(probe)),
                          asio::use_awaitable);
}

}  // namespace zf::mdns::unicast
