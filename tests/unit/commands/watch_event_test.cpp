/*
 * Checks the JSON text written for each watch event and the diffing that turns a list of
 * discovered services into events. diff_services compares the list with the SentRecords map it is
 * given. It emits upserts for new or changed records in list order, then removals for ids no
 * longer listed, and updates the map. Each call's result therefore depends on earlier calls on the
 * same map.
 */
#include "commands/watch_event.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace zf::commands {
namespace {

// Builds a record whose id is the label plus the service suffix, with one address, port 8080 and
// two TXT pairs, so equal labels give equal records.
service::ServiceRecord device(const std::string& label, const std::string& ip = "10.0.0.1") {
  service::ServiceRecord r(label + "._vyr._tcp.local.", label, std::string(service::kServiceType));
  r.addresses.push_back(asio::ip::make_address(ip));
  r.port = 8080;
  r.txt_records = {{"model", "X1"}, {"health", "healthy"}};
  return r;
}

std::vector<std::string> texts(const std::vector<WatchEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(watch_event_json(e));
  return out;
}

TEST(WatchEventJson, WritesTheThreeVariantsCompactly) {
  service::ServiceRecord bare("a._vyr._tcp.local.", "a", std::string(service::kServiceType));
  // Output is compact and keeps a fixed field order. It escapes inner quotes and writes the
  // largest 64-bit generation in full, and a bare record still lists every service field with
  // empty values.
  EXPECT_EQ(watch_event_json(HeartbeatEvent{0}), R"({"type":"heartbeat","generation":0})");
  EXPECT_EQ(
      watch_event_json(RemovedEvent{18446744073709551615u, "Lab \"1\"._vyr._tcp.local."}),
      R"({"type":"removed","generation":18446744073709551615,"id":"Lab \"1\"._vyr._tcp.local."})");
  EXPECT_EQ(watch_event_json(UpsertEvent{3, bare}),
            R"({"type":"upsert","generation":3,"service":{"id":"a._vyr._tcp.local.","name":"a",)"
            R"("service_type":"_vyr._tcp.local.","hostname":"","addresses":[],"port":0,)"
            R"("txt_records":{}}})");
}

TEST(DiffServices, UpsertsNewAndChangedThenRemovesVanished) {
  SentRecords sent;
  auto a = device("a"), b = device("b"), c = device("c");
  EXPECT_EQ(diff_services(sent, 0, {a, b}).size(), 2u);

  // Same content with TXT pairs inserted in another order: not sent again.
  auto b_again = b;
  b_again.txt_records.clear();
  b_again.txt_records["health"] = "healthy";
  b_again.txt_records["model"] = "X1";
  EXPECT_TRUE(diff_services(sent, 0, {a, b_again}).empty());

  // Addresses in another order count as a change.
  auto a2 = a;
  a2.addresses.push_back(asio::ip::make_address("10.0.0.2"));
  EXPECT_EQ(diff_services(sent, 0, {a2, b}).size(), 1u);
  auto a3 = a2;
  std::reverse(a3.addresses.begin(), a3.addresses.end());

  // c is new, a3 differs from a2 only in address order, and b is missing, so this gives two
  // upserts and then one removal, all with generation 7.
  auto events = diff_services(sent, 7, {c, a3});
  auto got = texts(events);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], watch_event_json(UpsertEvent{7, c}));
  EXPECT_EQ(got[1], watch_event_json(UpsertEvent{7, a3}));
  EXPECT_EQ(got[2], R"({"type":"removed","generation":7,"id":"b._vyr._tcp.local."})");
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_EQ(*sent.at(a3.id), a3);
}

TEST(DiffServices, NeverRemovesWhatWasNotAnnounced) {
  SentRecords sent;
  EXPECT_TRUE(diff_services(sent, 0, {}).empty());
  diff_services(sent, 0, {device("a")});
  auto events = diff_services(sent, 0, {});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(diff_services(sent, 0, {}).empty());
}

}  // namespace
}  // namespace zf::commands
