/*
 * Tests unicast_sweep directly, driving it with FakeNetwork and recording each reported item as
 * short text through describe. The sweep probes every target once. It then retries the silent ones
 * in ascending order with the retry time-out, for as many passes as the settings allow, keeping at
 * most max_in_flight probes outstanding. Totals start at targets × passes, and in the default two
 * passes each first-pass answer removes one. A Found item comes before the progress item of its
 * probe. The sweep stops at the first probe that finishes after the generation stops matching, and
 * cancels the probes still outstanding.
 */
#include "mdns/unicast/sweep.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "fake_network.hpp"

namespace zf::mdns::unicast {
namespace {

using test::device_at;
using test::FakeNetwork;
using test::ip;
using Progress = SweepItem::Progress;

// One item as a short text, so whole sequences compare in one assertion.
std::string describe(const SweepItem& item) {
  // A Found item is shown by its first address; .at(0) throws if the record has none.
  if (const auto* found = std::get_if<SweepItem::Found>(&item.value))
    return "found " + found->record.addresses.at(0).to_string();
  const auto& p = std::get<Progress>(item.value);
  return "progress " + std::to_string(p.done) + "/" + std::to_string(p.total);
}

std::vector<std::string> progress_texts(
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs) {
  std::vector<std::string> out;
  for (auto [done, total] : pairs)
    out.push_back("progress " + std::to_string(done) + "/" + std::to_string(total));
  return out;
}

std::vector<asio::ip::address_v4> addresses(std::initializer_list<const char*> texts) {
  std::vector<asio::ip::address_v4> out;
  for (const char* t : texts) out.push_back(ip(t));
  return out;
}

// count consecutive addresses, counting up from the host-order integer first.
std::vector<asio::ip::address_v4> block(std::uint32_t first, std::size_t count) {
  std::vector<asio::ip::address_v4> out;
  for (std::size_t i = 0; i < count; ++i) out.emplace_back(first + static_cast<std::uint32_t>(i));
  return out;
}

class UnicastSweep : public ::testing::Test {
 protected:
  ~UnicastSweep() override { net.forget_outstanding(); }

  void sweep(std::vector<asio::ip::address_v4> targets, SweepSettings settings = {},
             std::uint64_t own_generation = 0) {
    sweep_with(net, std::move(targets), settings, own_generation);
  }

  // Takes the FakeNetwork as a parameter so looping tests can use a fresh one per case, whose
  // started list and attempt counts begin empty.
  void sweep_with(FakeNetwork& fake, std::vector<asio::ip::address_v4> targets,
                  SweepSettings settings = {}, std::uint64_t own_generation = 0) {
    fake.drive(context, unicast_sweep(
                            std::move(targets), settings, generation, own_generation,
                            [this](const SweepItem& item) { items.push_back(describe(item)); },
                            fake.probe()));
  }

  std::vector<std::string> progress_only() const {
    std::vector<std::string> out;
    for (const auto& i : items)
      if (i.starts_with("progress")) out.push_back(i);
    return out;
  }

  asio::io_context context;
  FakeNetwork net;
  std::atomic<std::uint64_t> generation{0};
  std::vector<std::string> items;
};

TEST_F(UnicastSweep, WorkedExampleOfFourTargets) {
  net.answer_at({"10.0.0.2", "10.0.0.4"});
  sweep(addresses({"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}));

  EXPECT_THAT(items, ::testing::ElementsAre("progress 1/8", "found 10.0.0.2", "progress 2/7",
                                            "progress 3/7", "found 10.0.0.4", "progress 4/6",
                                            "progress 5/6", "progress 6/6"));
  // Only the silent ones come back, with the shorter time-out.
  ASSERT_EQ(net.started().size(), 6u);
  EXPECT_EQ(net.started_targets(4), addresses({"10.0.0.1", "10.0.0.3"}));
  // The first four probes use the default 1000 ms first-pass time-out, and the two retries use the
  // 500 ms retry time-out.
  for (std::size_t i = 0; i < 6; ++i)
    EXPECT_EQ(net.started()[i].timeout, std::chrono::milliseconds(i < 4 ? 1000 : 500)) << i;
}

struct ProgressCase {
  const char* name;
  std::size_t targets;
  bool answer;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> expected;
};

std::vector<std::pair<std::uint32_t, std::uint32_t>> all_silent(std::uint32_t n) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  // Silent targets: every probe of both passes finishes with the total fixed at 2n, e.g. n = 5
  // gives 1/10 through 10/10.
  for (std::uint32_t done = 1; done <= 2 * n; ++done) out.emplace_back(done, 2 * n);
  return out;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> all_answering(std::uint32_t n) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  // Answering targets: each answer removes one retry, so done d has total 2n − d, e.g. n = 5 gives
  // 1/9, 2/8, … 5/5.
  for (std::uint32_t done = 1; done <= n; ++done) out.emplace_back(done, 2 * n - done);
  return out;
}

class ProgressTotals : public UnicastSweep, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(ProgressTotals, FollowTheFormula) {
  const auto& c = GetParam();
  net.answer = [&c](asio::ip::address_v4 target, int) -> std::optional<service::ServiceRecord> {
    if (c.answer) return device_at(target);
    return std::nullopt;
  };
  sweep(block(0x0A000001, c.targets));

  EXPECT_EQ(progress_only(), progress_texts(c.expected));
  EXPECT_EQ(net.started().size(), c.answer ? c.targets : 2 * c.targets);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressTotals,
    ::testing::Values(ProgressCase{"SingleSilent", 1, false, {{1, 2}, {2, 2}}},
                      ProgressCase{"SingleAnswering", 1, true, {{1, 1}}},
                      ProgressCase{"FiveSilent", 5, false, all_silent(5)},
                      ProgressCase{"FiveAnswering", 5, true, all_answering(5)},
                      ProgressCase{"ThreeHundredSilent", 300, false, all_silent(300)},
                      ProgressCase{"ThreeHundredAnswering", 300, true, all_answering(300)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UnicastSweep, RetryPassGoesInAscendingOrder) {
  sweep(addresses({"10.0.0.9", "10.0.0.3", "10.0.0.5"}));
  EXPECT_EQ(net.started_targets(3), addresses({"10.0.0.3", "10.0.0.5", "10.0.0.9"}));
}

TEST_F(UnicastSweep, ResultsAreHandledInFinishOrder) {
  net.answer_at({"10.0.0.4"});
  // The newest outstanding probe finishes first.
  net.pick = [](const auto& pending) { return pending.size() - 1; };
  sweep(addresses({"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}));

  EXPECT_THAT(items, ::testing::ElementsAre("found 10.0.0.4", "progress 1/7", "progress 2/7",
                                            "progress 3/7", "progress 4/7", "progress 5/7",
                                            "progress 6/7", "progress 7/7"));
  EXPECT_EQ(net.started_targets(4), addresses({"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
}

TEST_F(UnicastSweep, LateAnswerIsRecordedInTheRetryPass) {
  net.answer = [](asio::ip::address_v4 target,
                  int attempt) -> std::optional<service::ServiceRecord> {
    if (target == ip("10.0.0.1")) return device_at(target);
    if (target == ip("10.0.0.2") && attempt == 1) return device_at(target);
    return std::nullopt;
  };
  sweep(addresses({"10.0.0.1", "10.0.0.2", "10.0.0.3"}));

  EXPECT_THAT(items, ::testing::ElementsAre("found 10.0.0.1", "progress 1/5", "progress 2/5",
                                            "progress 3/5", "found 10.0.0.2", "progress 4/5",
                                            "progress 5/5"));
  EXPECT_EQ(net.started_targets(3), addresses({"10.0.0.2", "10.0.0.3"}));
}

struct PassCase {
  std::uint32_t passes;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> expected;
};

TEST_F(UnicastSweep, PassCountDecidesHowOftenSilenceIsRetried) {
  // Pass counts 0 and 1 both probe once, so 0 acts as one pass; each further pass adds one retry
  // of the silent target.
  const PassCase cases[] = {
      {0, {{1, 1}}}, {1, {{1, 1}}}, {2, {{1, 2}, {2, 2}}}, {3, {{1, 3}, {2, 3}, {3, 3}}}};
  for (const auto& c : cases) {
    FakeNetwork fake;
    SweepSettings settings;
    settings.passes = c.passes;
    settings.retry_pass_timeout = std::chrono::milliseconds(20);
    items.clear();
    sweep_with(fake, addresses({"10.0.0.1"}), settings);
    EXPECT_EQ(items, progress_texts(c.expected)) << c.passes;
    ASSERT_EQ(fake.started().size(), c.expected.size());
    // Every probe after the first is a retry and uses the 20 ms retry time-out.
    for (std::size_t i = 1; i < fake.started().size(); ++i)
      EXPECT_EQ(fake.started()[i].timeout, std::chrono::milliseconds(20));
  }
}

TEST_F(UnicastSweep, NoTargetsReportNothing) {
  sweep({});
  EXPECT_TRUE(items.empty());
  EXPECT_TRUE(net.started().empty());
}

struct BoundCase {
  std::size_t max_in_flight;
  std::size_t targets;
  std::size_t expected_most;
};

TEST_F(UnicastSweep, InFlightBoundIsNeverExceeded) {
  // max_in_flight 0 behaves as 1, and the peak never exceeds the target count: 128 slots over 40
  // targets peak at 40.
  const BoundCase cases[] = {{0, 5, 1}, {1, 5, 1}, {3, 10, 3}, {128, 300, 128}, {128, 40, 40}};
  for (const auto& c : cases) {
    FakeNetwork fake;
    SweepSettings settings;
    settings.max_in_flight = c.max_in_flight;
    // Every slot is taken before anything finishes, and refilled one by one.
    std::vector<std::size_t> outstanding_at_finish;
    fake.before_finish = [&](std::size_t) { outstanding_at_finish.push_back(fake.outstanding()); };
    sweep_with(fake, block(0x0A000001, c.targets), settings);
    EXPECT_EQ(fake.most_outstanding(), c.expected_most) << c.max_in_flight << "/" << c.targets;
    ASSERT_FALSE(outstanding_at_finish.empty());
    // The outstanding count at the first finish equals the peak, so all slots fill before any
    // probe finishes.
    EXPECT_EQ(outstanding_at_finish.front(), c.expected_most);
    EXPECT_EQ(fake.started().size(), 2 * c.targets);
  }
}

TEST_F(UnicastSweep, GenerationChangeStopsAtTheNextFinishedProbe) {
  net.answer_at({"10.0.0.3"});
  SweepSettings settings;
  settings.max_in_flight = 2;
  generation = 5;
  net.before_finish = [this](std::size_t finished) {
    if (finished == 2) generation = 6;
  };
  // With two slots over six targets, two probes start, and each of the first two finishes starts
  // one more (4 in all). The third finish sees generation 6 and ends the sweep.
  sweep(block(0x0A000001, 6), settings, 5);

  // The third result (10.0.0.3, which answered) is dropped with everything after it.
  EXPECT_EQ(items, progress_texts({{1, 12}, {2, 12}}));
  EXPECT_EQ(net.started().size(), 4u);
  // Four probes started and three finished, which leaves one outstanding.
  EXPECT_EQ(net.outstanding(), 1u);  // abandoned, not waited for
}

TEST_F(UnicastSweep, GenerationAlreadyMovedReportsNothing) {
  generation = 3;  // the sweep's own is 2
  net.answer_at({"10.0.0.1"});
  // Probes still start, but the first to finish shows the mismatch and ends the sweep, so only one
  // probe finishes and nothing is reported.
  sweep(block(0x0A000001, 4), {}, 2);
  EXPECT_TRUE(items.empty());
  EXPECT_EQ(net.finished(), 1u);
}

// A probe that only ends when it is cancelled, as a real one waiting for its
// reply would; the one at 10.0.0.1 ends at once.
asio::awaitable<std::optional<service::ServiceRecord>> waits_for_ever(std::atomic<int>* cancelled,
                                                                      asio::ip::address_v4 target) {
  if (target == ip("10.0.0.1")) co_return std::nullopt;
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
  asio::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (ec == asio::error::operation_aborted) ++*cancelled;
  co_return std::nullopt;
}

TEST_F(UnicastSweep, AbandonedProbesAreCancelled) {
  generation = 1;
  std::atomic<int> cancelled{0};
  ProbeFunction probe = [&cancelled](asio::ip::address_v4 target, std::chrono::milliseconds) {
    return waits_for_ever(&cancelled, target);
  };
  bool returned = false;
  // Spawned without FakeNetwork so the real cancellation of abandoned probes can be observed.
  asio::co_spawn(context,
                 unicast_sweep(
                     block(0x0A000001, 4), {}, generation, 0, [](const SweepItem&) {}, probe),
                 [&](std::exception_ptr) { returned = true; });
  context.run_for(std::chrono::seconds(5));
  EXPECT_TRUE(returned);
  EXPECT_EQ(cancelled.load(), 3);
  EXPECT_TRUE(context.stopped()) << "a probe outlived its sweep";
}

}  // namespace
}  // namespace zf::mdns::unicast
