// The Avahi adapter's bookkeeping: one sighting per (interface, protocol),
// events built from all of them, a bounded number of open resolvers.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <variant>

#include "mdns/client.hpp"
#include "platform/avahi_browser.hpp"
#include "support/log_capture.hpp"

namespace zf::platform::detail {
namespace {

constexpr int kInet = 0;   // AVAHI_PROTO_INET
constexpr int kInet6 = 1;  // AVAHI_PROTO_INET6
const std::string kType = "_vyr._tcp.local.";
using Turn = Sightings::Turn;

mdns::ScopedAddress at(const char* a, std::uint32_t interface) {
  return {asio::ip::make_address(a), interface};
}

std::vector<mdns::ScopedAddress> addresses_of(const std::optional<mdns::BrowseEvent>& e) {
  return std::get<mdns::ServiceResolved>(*e).service.addresses;
}

// Stands in for the daemon's resolvers: which are open, and how many at most.
// It refuses all (as a failing bus does), or those past `serves` (as a daemon
// at its per-client object limit does).
struct Resolvers {
  using Key = std::tuple<std::string, int, int>;
  std::map<void*, Key> open;
  std::size_t most = 0;
  int opened = 0;
  bool refuse = false;
  std::size_t serves = SIZE_MAX;
  std::uintptr_t next = 1;

  Sightings::Open opener() {
    return [this](const std::string& label, int interface, int protocol) -> Sightings::Opened {
      if (refuse) return {};
      if (open.size() >= serves) return {nullptr, true};
      auto* r = reinterpret_cast<void*>(next++);
      open[r] = {label, interface, protocol};
      most = std::max(most, open.size());
      ++opened;
      return {r};
    };
  }
  Sightings::Close closer() {
    return [this](void* r) { ASSERT_EQ(open.erase(r), 1u) << "closed twice or never opened"; };
  }
  bool is_open(const std::string& label, int interface = 2, int protocol = kInet) const {
    return std::any_of(open.begin(), open.end(), [&](const auto& e) {
      return e.second == Key{label, interface, protocol};
    });
  }
};

struct SightingsTest : ::testing::Test {
  Resolvers resolvers;
  Sightings s{kType, resolvers.opener(), resolvers.closer()};
};

TEST_F(SightingsTest, FullNameIsTheRawLabelAndTheType) {
  EXPECT_EQ(s.fullname("Lab Sensor"), "Lab Sensor._vyr._tcp.local.");
  EXPECT_EQ(s.fullname("a.b\\c"), "a.b\\c._vyr._tcp.local.");
}

TEST_F(SightingsTest, FoundOnlyOnTheFirstSightingAndEachGetsAResolver) {
  auto first = s.add("A", 2, kInet);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->service_type, kType);
  EXPECT_EQ(first->fullname, "A._vyr._tcp.local.");
  EXPECT_FALSE(s.add("A", 2, kInet6));
  EXPECT_TRUE(s.contains("A", 2, kInet6));
  EXPECT_FALSE(s.contains("A", 3, kInet));
  EXPECT_TRUE(s.add("B", 2, kInet));
  s.serve(10);
  EXPECT_EQ(resolvers.open.size(), 3u);
  EXPECT_TRUE(resolvers.is_open("A", 2, kInet6));
}

TEST_F(SightingsTest, ResolvedCarriesTheAddressesOfEveryResolvedSighting) {
  s.add("A", 2, kInet);
  s.add("A", 2, kInet6);
  s.add("A", 3, kInet);

  auto first = s.resolve("A", 2, kInet, at("10.0.0.1", 2), "a.local.", 80, {{"k", "1"}});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->service.addresses, std::vector{at("10.0.0.1", 2)});

  auto second = s.resolve("A", 2, kInet6, at("fe80::1", 2), "a.local.", 80, {{"k", "2"}});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->service.fullname, "A._vyr._tcp.local.");
  EXPECT_EQ(second->service.host, "a.local.");
  EXPECT_EQ(second->service.port, 80);
  EXPECT_EQ(second->service.addresses, (std::vector{at("10.0.0.1", 2), at("fe80::1", 2)}));
  // TXT as the latest report gives it.
  EXPECT_EQ(second->service.txt, (std::vector<mdns::TxtEntry>{{"k", "2"}}));

  // A changed address replaces that sighting's own.
  auto moved = s.resolve("A", 2, kInet, at("10.0.0.9", 2), "a.local.", 80, {});
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->service.addresses, (std::vector{at("10.0.0.9", 2), at("fe80::1", 2)}));
}

TEST_F(SightingsTest, UnknownSightingsAreIgnored) {
  EXPECT_FALSE(s.resolve("A", 2, kInet, at("10.0.0.1", 2), "a.local.", 80, {}));
  EXPECT_FALSE(s.remove("A", 2, kInet));
  s.add("A", 2, kInet);
  EXPECT_FALSE(s.resolve("A", 2, kInet6, at("fe80::1", 2), "a.local.", 80, {}));
  EXPECT_FALSE(s.remove("A", 3, kInet));
}

TEST_F(SightingsTest, RemovedOnlyWhenTheLastSightingGoes) {
  s.add("A", 2, kInet);
  s.add("A", 3, kInet);
  s.resolve("A", 2, kInet, at("10.0.0.1", 2), "a.local.", 80, {});
  s.resolve("A", 3, kInet, at("10.1.0.1", 3), "a.local.", 80, {});
  s.serve(10);

  auto first = s.remove("A", 2, kInet);
  ASSERT_TRUE(first);
  EXPECT_EQ(addresses_of(first), std::vector{at("10.1.0.1", 3)});
  EXPECT_FALSE(resolvers.is_open("A", 2, kInet));

  auto last = s.remove("A", 3, kInet);
  ASSERT_TRUE(last);
  auto& removed = std::get<mdns::ServiceRemoved>(*last);
  EXPECT_EQ(removed.fullname, "A._vyr._tcp.local.");
  EXPECT_EQ(removed.service_type, kType);
  EXPECT_FALSE(s.contains("A", 3, kInet));
  EXPECT_TRUE(resolvers.open.empty());

  // Seen again later: found again.
  EXPECT_TRUE(s.add("A", 2, kInet));
}

TEST_F(SightingsTest, RemovingAnUnresolvedSightingLeavesNoEventWhileOthersAreUnresolved) {
  s.add("A", 2, kInet);
  s.add("A", 3, kInet);
  EXPECT_FALSE(s.remove("A", 2, kInet));
}

// The record must not keep the address of a sighting that left when the
// sightings still there have told nothing.
TEST_F(SightingsTest, TheLastResolvedSightingGoingRemovesTheRecordWhileUnresolvedOnesStay) {
  s.add("A", 2, kInet);
  s.add("A", 3, kInet);
  s.resolve("A", 2, kInet, at("10.0.0.1", 2), "a.local.", 80, {});

  auto gone = s.remove("A", 2, kInet);
  ASSERT_TRUE(gone);
  ASSERT_TRUE(std::holds_alternative<mdns::ServiceRemoved>(*gone));
  EXPECT_EQ(std::get<mdns::ServiceRemoved>(*gone).fullname, "A._vyr._tcp.local.");

  // The one that stays still counts: when it resolves, the record is back
  // with its own address only, and no second found event is due.
  EXPECT_TRUE(s.contains("A", 3, kInet));
  auto back = s.resolve("A", 3, kInet, at("10.1.0.1", 3), "a.local.", 80, {});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->service.addresses, std::vector{at("10.1.0.1", 3)});
  EXPECT_FALSE(s.add("A", 4, kInet));
}

// The newest and the one waiting longest in turn: a device announced into a
// flood, and the one the daemon reports first from its cache (newest first).
TEST_F(SightingsTest, ResolversOpenInTurnsNewestAndOldestInTurn) {
  for (int i = 0; i < 6; ++i) s.add("S" + std::to_string(i), 2, kInet);
  EXPECT_TRUE(resolvers.open.empty());  // not while announcements come in
  EXPECT_EQ(s.serve(2), Turn::More);
  EXPECT_TRUE(resolvers.is_open("S5"));
  EXPECT_TRUE(resolvers.is_open("S0"));
  EXPECT_EQ(resolvers.open.size(), 2u);
  s.add("Late", 2, kInet);
  EXPECT_EQ(s.serve(2), Turn::More);
  EXPECT_TRUE(resolvers.is_open("Late"));
  EXPECT_TRUE(resolvers.is_open("S1"));
  EXPECT_EQ(s.serve(10), Turn::Done);
  EXPECT_EQ(resolvers.open.size(), 7u);
  EXPECT_EQ(s.waiting(), 0u);
}

// Each open blocks the browser's thread until the daemon answers: a turn ends
// once it took its time, so that what came meanwhile (a goodbye) is handled
// before the next.
TEST_F(SightingsTest, ATurnEndsOnceItTookItsTime) {
  for (int i = 0; i < 3; ++i) s.add("S" + std::to_string(i), 2, kInet);
  EXPECT_EQ(s.serve(16, std::chrono::nanoseconds(0)), Turn::More);
  EXPECT_EQ(resolvers.open.size(), 1u);
  EXPECT_EQ(s.serve(16, std::chrono::hours(1)), Turn::Done);
  EXPECT_EQ(resolvers.open.size(), 3u);
}

TEST(SightingsLimit, NeverMoreResolversThanTheLimitAndADeviceAfterAFloodGetsOne) {
  Resolvers resolvers;
  Sightings s(kType, resolvers.opener(), resolvers.closer(), 3);
  test::LogCapture logs;
  for (int i = 0; i < 10; ++i) s.add("junk" + std::to_string(i), 2, kInet);
  s.add("Real", 2, kInet);
  // The first turn after the flood serves the device announced last.
  s.serve(1);
  EXPECT_TRUE(resolvers.is_open("Real"));
  auto r = s.resolve("Real", 2, kInet, at("10.0.0.5", 2), "real.local.", 80, {{"model", "X1"}});
  ASSERT_TRUE(r);
  while (s.serve(4) == Turn::More) {
  }
  EXPECT_EQ(resolvers.most, 3u);
  EXPECT_EQ(s.open_resolvers(), 3u);
  EXPECT_EQ(s.waiting(), 8u);

  // What found its service is the last to give its resolver up, so the
  // device's TXT changes still reach the record.
  EXPECT_TRUE(resolvers.is_open("Real"));
  auto changed =
      s.resolve("Real", 2, kInet, at("10.0.0.5", 2), "real.local.", 80, {{"model", "X1-2"}});
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->service.txt, (std::vector<mdns::TxtEntry>{{"model", "X1-2"}}));

  // One warning, however long the flood goes on.
  for (int i = 10; i < 20; ++i) s.add("junk" + std::to_string(i), 2, kInet);
  while (s.serve(4) == Turn::More) {
  }
  EXPECT_LE(resolvers.open.size(), 3u);
  auto warns = logs.at(log::Level::Warn);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].target, mdns::kClientLogTarget);
}

TEST(SightingsLimit, WhatGaveUpGoesFirstThenWhatStillResolvesThenWhatFound) {
  Resolvers resolvers;
  Sightings s(kType, resolvers.opener(), resolvers.closer(), 3);
  for (const char* label : {"Found", "Resolving", "GaveUp"}) {
    s.add(label, 2, kInet);
    s.serve(1);
  }
  s.resolve("Found", 2, kInet, at("10.0.0.2", 2), "f.local.", 80, {});
  s.resolve_failed("GaveUp", 2, kInet);
  const char* expected_closed[] = {"GaveUp", "Resolving", "New0", "New1"};
  for (int i = 0; i < 4; ++i) {
    s.add("New" + std::to_string(i), 2, kInet);
    s.serve(1);
    EXPECT_FALSE(resolvers.is_open(expected_closed[i])) << i;
    EXPECT_TRUE(resolvers.is_open("Found")) << i;
  }
  // Only when nothing else is open.
  s.resolve("New3", 2, kInet, at("10.0.0.3", 2), "n.local.", 80, {});
  s.resolve("New2", 2, kInet, at("10.0.0.3", 2), "n.local.", 80, {});
  s.add("Last", 2, kInet);
  s.serve(1);
  EXPECT_FALSE(resolvers.is_open("Found"));
  EXPECT_TRUE(resolvers.is_open("New3"));
}

TEST(SightingsLimit, WaitingSightingsGetTheResolversThatFreeUpOldestFirst) {
  Resolvers resolvers;
  Sightings s(kType, resolvers.opener(), resolvers.closer(), 2);
  for (const char* label : {"A", "B", "C", "D"}) {
    s.add(label, 2, kInet);
    s.serve(1);
  }
  s.resolve("D", 2, kInet, at("10.0.0.4", 2), "d.local.", 80, {});
  ASSERT_EQ(s.waiting(), 2u);         // A, then B lost theirs
  EXPECT_EQ(s.serve(1), Turn::Done);  // none free: parked ones never take one

  EXPECT_TRUE(std::holds_alternative<mdns::ServiceRemoved>(*s.remove("C", 2, kInet)));
  EXPECT_FALSE(resolvers.is_open("A"));  // not before the removals pause
  EXPECT_EQ(s.serve(1), Turn::Done);
  EXPECT_TRUE(resolvers.is_open("A"));
  EXPECT_FALSE(resolvers.is_open("B"));
  // What D resolved stays when it waits.
  s.add("E", 2, kInet);
  s.serve(1);  // A goes again: it still resolves, D has found
  EXPECT_FALSE(resolvers.is_open("A"));
  s.resolve("E", 2, kInet, at("10.0.0.5", 2), "e.local.", 80, {});
  s.add("F", 2, kInet);
  s.serve(1);  // both have found: the older goes
  EXPECT_FALSE(resolvers.is_open("D"));
  EXPECT_TRUE(resolvers.is_open("E"));
  s.add("D", 3, kInet);
  auto gone = s.remove("D", 3, kInet);
  ASSERT_TRUE(gone);
  EXPECT_EQ(addresses_of(gone), std::vector{at("10.0.0.4", 2)});

  // Sightings that go while they wait leave nothing behind.
  for (const char* label : {"A", "B", "C", "D", "E", "F"}) s.remove(label, 2, kInet);
  s.add("G", 2, kInet);
  s.remove("G", 2, kInet);
  EXPECT_EQ(s.serve(10), Turn::Done);
  EXPECT_EQ(s.waiting(), 0u);
  EXPECT_EQ(s.open_resolvers(), 0u);
  EXPECT_TRUE(resolvers.open.empty());
}

// A refusal ends the turn and says so, so that the browser asks again on a
// timer; the refused sighting goes first then.
TEST(SightingsLimit, ARefusedResolverIsAskedForFirstOnTheNextTurn) {
  Resolvers resolvers;
  Sightings s(kType, resolvers.opener(), resolvers.closer(), 5);
  resolvers.refuse = true;
  EXPECT_TRUE(s.add("A", 2, kInet));  // still found
  s.add("B", 2, kInet);
  EXPECT_EQ(s.serve(5), Turn::Refused);
  EXPECT_EQ(s.waiting(), 2u);
  EXPECT_EQ(s.resolver_limit(), 5u);  // a failing bus says nothing of the limit
  resolvers.refuse = false;
  EXPECT_EQ(s.serve(1), Turn::More);
  EXPECT_TRUE(resolvers.is_open("B"));
  EXPECT_EQ(s.serve(5), Turn::Done);
  EXPECT_TRUE(resolvers.is_open("A"));
}

// A daemon that serves this client fewer objects than the limit: its refusal
// sets the limit, and from then on new sightings take the resolvers worth
// least instead of waiting for a refusal to end.
TEST(SightingsLimit, ADaemonAtItsObjectLimitLowersTheLimit) {
  Resolvers resolvers;
  resolvers.serves = 3;
  Sightings s(kType, resolvers.opener(), resolvers.closer(), 960);
  test::LogCapture logs;
  for (int i = 0; i < 6; ++i) s.add("junk" + std::to_string(i), 2, kInet);
  EXPECT_EQ(s.serve(16), Turn::Refused);
  EXPECT_EQ(s.resolver_limit(), 3u);
  EXPECT_EQ(s.open_resolvers(), 3u);
  while (s.serve(16) == Turn::More) {
  }
  EXPECT_EQ(s.waiting(), 3u);
  s.add("Real", 2, kInet);
  EXPECT_EQ(s.serve(16), Turn::Done);
  EXPECT_TRUE(resolvers.is_open("Real"));
  EXPECT_EQ(resolvers.most, 3u);
  EXPECT_EQ(logs.at(log::Level::Warn).size(), 1u);

  // The next daemon may serve more.
  s.forget_all();
  EXPECT_EQ(s.resolver_limit(), 960u);
}

TEST(SightingsLimit, ForgettingAllRemovesEveryInstanceAndClosesNothing) {
  Resolvers resolvers;
  Sightings s(kType, resolvers.opener(), resolvers.closer(), 2);
  s.add("A", 2, kInet);
  s.add("A", 3, kInet);
  s.add("B", 2, kInet);
  s.serve(10);
  s.resolve("A", 2, kInet, at("10.0.0.1", 2), "a.local.", 80, {});
  auto events = s.forget_all();
  std::set<std::string> removed;
  for (const auto& e : events) removed.insert(std::get<mdns::ServiceRemoved>(e).fullname);
  EXPECT_EQ(removed, (std::set<std::string>{"A._vyr._tcp.local.", "B._vyr._tcp.local."}));
  EXPECT_EQ(events.size(), 2u);
  EXPECT_EQ(resolvers.open.size(), 2u);  // they went with the daemon's client
  EXPECT_EQ(s.open_resolvers(), 0u);
  EXPECT_FALSE(s.contains("A", 2, kInet));
  EXPECT_TRUE(s.add("A", 2, kInet));
}

}  // namespace
}  // namespace zf::platform::detail
