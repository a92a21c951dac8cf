// The Avahi adapter's bookkeeping: one sighting per (interface, protocol),
// events built from all of them.
#include <gtest/gtest.h>

#include <variant>

#include "platform/avahi_browser.hpp"

namespace zf::platform::detail {
namespace {

constexpr int kInet = 0;   // AVAHI_PROTO_INET
constexpr int kInet6 = 1;  // AVAHI_PROTO_INET6
const std::string kType = "_vyr._tcp.local.";

int r1, r2, r3;  // stand-ins for resolver handles

mdns::ScopedAddress at(const char* a, std::uint32_t interface) {
  return {asio::ip::make_address(a), interface};
}

std::vector<mdns::ScopedAddress> addresses_of(const std::optional<mdns::BrowseEvent>& e) {
  return std::get<mdns::ServiceResolved>(*e).service.addresses;
}

TEST(Sightings, FullNameIsTheRawLabelAndTheType) {
  Sightings s(kType);
  EXPECT_EQ(s.fullname("Lab Sensor"), "Lab Sensor._vyr._tcp.local.");
  EXPECT_EQ(s.fullname("a.b\\c"), "a.b\\c._vyr._tcp.local.");
}

TEST(Sightings, FoundOnlyOnTheFirstSighting) {
  Sightings s(kType);
  auto first = s.add("A", 2, kInet, &r1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->service_type, kType);
  EXPECT_EQ(first->fullname, "A._vyr._tcp.local.");
  EXPECT_FALSE(s.add("A", 2, kInet6, &r2));
  EXPECT_TRUE(s.contains("A", 2, kInet6));
  EXPECT_FALSE(s.contains("A", 3, kInet));
  EXPECT_TRUE(s.add("B", 2, kInet, &r3));
}

TEST(Sightings, ResolvedCarriesTheAddressesOfEveryResolvedSighting) {
  Sightings s(kType);
  s.add("A", 2, kInet, &r1);
  s.add("A", 2, kInet6, &r2);
  s.add("A", 3, kInet, &r3);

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

TEST(Sightings, UnknownSightingsAreIgnored) {
  Sightings s(kType);
  EXPECT_FALSE(s.resolve("A", 2, kInet, at("10.0.0.1", 2), "a.local.", 80, {}));
  EXPECT_FALSE(s.remove("A", 2, kInet));
  s.add("A", 2, kInet, &r1);
  EXPECT_FALSE(s.resolve("A", 2, kInet6, at("fe80::1", 2), "a.local.", 80, {}));
  EXPECT_FALSE(s.remove("A", 3, kInet));
}

TEST(Sightings, RemovedOnlyWhenTheLastSightingGoes) {
  Sightings s(kType);
  s.add("A", 2, kInet, &r1);
  s.add("A", 3, kInet, &r2);
  s.resolve("A", 2, kInet, at("10.0.0.1", 2), "a.local.", 80, {});
  s.resolve("A", 3, kInet, at("10.1.0.1", 3), "a.local.", 80, {});

  auto first = s.remove("A", 2, kInet);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->resolver, &r1);
  ASSERT_TRUE(first->event);
  EXPECT_EQ(addresses_of(first->event), std::vector{at("10.1.0.1", 3)});

  auto last = s.remove("A", 3, kInet);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->resolver, &r2);
  ASSERT_TRUE(last->event);
  auto& removed = std::get<mdns::ServiceRemoved>(*last->event);
  EXPECT_EQ(removed.fullname, "A._vyr._tcp.local.");
  EXPECT_EQ(removed.service_type, kType);
  EXPECT_FALSE(s.contains("A", 3, kInet));

  // Seen again later: found again.
  EXPECT_TRUE(s.add("A", 2, kInet, &r1));
}

TEST(Sightings, RemovingAnUnresolvedSightingLeavesNoEventWhileOthersAreUnresolved) {
  Sightings s(kType);
  s.add("A", 2, kInet, &r1);
  s.add("A", 3, kInet, &r2);
  auto gone = s.remove("A", 2, kInet);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->event);
}

}  // namespace
}  // namespace zf::platform::detail
