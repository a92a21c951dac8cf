/*
 * Tests for the thread-shared service registry. add replaces a record by exact id, and remove
 * reports whether the id was present. snapshot hands out copies, while shared_snapshot hands out
 * shared records tagged with a version. changes_since lists the ids touched after a version,
 * add_swept and clear_for gate records by a generation number, and changes() lets subscribers hear
 * about adds and removes. Every operation returns an expected-style result, and after poison()
 * each one fails with the same message.
 */
#include "service/registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace zf::service {
namespace {

// The exact error text every operation returns once the registry is poisoned.
constexpr std::string_view kPoisoned =
    "Failed to acquire services lock: poisoned lock: another task failed inside";

// Builds a record whose name is cut from the id, with one address and one TXT key. Varying the
// address or key makes records with the same id distinguishable.
ServiceRecord make(std::string id, std::string address, std::string key) {
  ServiceRecord record(id, name_from_id(id), std::string(kServiceType));
  record.addresses = {asio::ip::make_address(address)};
  record.txt_records = {{std::move(key), "1"}};
  return record;
}

// Sorted so tests can compare ids without depending on the order in which snapshot returns
// records.
std::vector<std::string> ids(const std::vector<ServiceRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.id);
  std::ranges::sort(out);
  return out;
}

// The second add with the same id replaces the first whole. The hostname and port set only on the
// first record do not survive into the stored one.
TEST(ServiceRegistry, AddReplacesTheOldRecordWhole) {
  ServiceRegistry registry;
  auto first = make("a._vyr._tcp.local.", "10.0.0.1", "old");
  first.hostname = "old.local.";
  first.port = 1;
  ASSERT_TRUE(registry.add(first));
  const auto second = make("a._vyr._tcp.local.", "10.0.0.2", "new");
  ASSERT_TRUE(registry.add(second));

  const auto records = registry.snapshot();
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ(records->front(), second);
}

// Ids are matched byte for byte. Two ids that differ only in case are stored separately, and
// removing an upper-case spelling that was never added finds nothing.
TEST(ServiceRegistry, IdsDifferingInCaseAreTwoEntries) {
  ServiceRegistry registry;
  ASSERT_TRUE(registry.add(make("Dev._vyr._tcp.local.", "10.0.0.1", "k")));
  ASSERT_TRUE(registry.add(make("dev._vyr._tcp.local.", "10.0.0.2", "k")));
  EXPECT_EQ(ids(*registry.snapshot()),
            (std::vector<std::string>{"Dev._vyr._tcp.local.", "dev._vyr._tcp.local."}));

  EXPECT_EQ(registry.remove("DEV._vyr._tcp.local."), false);
  EXPECT_EQ(registry.remove("dev._vyr._tcp.local."), true);
  EXPECT_EQ(ids(*registry.snapshot()), (std::vector<std::string>{"Dev._vyr._tcp.local."}));
}

TEST(ServiceRegistry, RemoveTellsWhetherTheIdWasThere) {
  ServiceRegistry registry;
  ASSERT_TRUE(registry.add(make("a._vyr._tcp.local.", "10.0.0.1", "k")));
  ASSERT_TRUE(registry.add(make("b._vyr._tcp.local.", "10.0.0.2", "k")));

  EXPECT_EQ(registry.remove("absent._vyr._tcp.local."), false);
  EXPECT_EQ(registry.snapshot()->size(), 2u);
  EXPECT_EQ(registry.remove("a._vyr._tcp.local."), true);
  EXPECT_EQ(registry.remove("a._vyr._tcp.local."), false);
  EXPECT_EQ(ids(*registry.snapshot()), (std::vector<std::string>{"b._vyr._tcp.local."}));
}

TEST(ServiceRegistry, EmptyAndCleared) {
  ServiceRegistry registry;
  EXPECT_TRUE(registry.snapshot()->empty());
  EXPECT_TRUE(registry.clear());
  ASSERT_TRUE(registry.add(make("a._vyr._tcp.local.", "10.0.0.1", "k")));
  ASSERT_TRUE(registry.add(make("b._vyr._tcp.local.", "10.0.0.2", "k")));
  EXPECT_TRUE(registry.clear());
  EXPECT_TRUE(registry.snapshot()->empty());
}

// Editing the returned vector, including a record's TXT map and addresses, leaves the stored
// record untouched.
TEST(ServiceRegistry, SnapshotHandsOutCopies) {
  ServiceRegistry registry;
  const auto original = make("a._vyr._tcp.local.", "10.0.0.1", "k");
  ASSERT_TRUE(registry.add(original));
  auto copy = registry.snapshot();
  copy->front().txt_records["k"] = "changed";
  copy->front().addresses.clear();
  EXPECT_EQ(registry.snapshot()->front(), original);
}

// After poison, add, remove, snapshot and clear each return an error carrying kPoisoned, whatever
// was stored before.
TEST(ServiceRegistry, EveryOperationFailsOncePoisoned) {
  ServiceRegistry registry;
  ASSERT_TRUE(registry.add(make("a._vyr._tcp.local.", "10.0.0.1", "k")));
  registry.poison();

  const auto added = registry.add(make("b._vyr._tcp.local.", "10.0.0.2", "k"));
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), kPoisoned);
  const auto removed = registry.remove("a._vyr._tcp.local.");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), kPoisoned);
  const auto snapshot = registry.snapshot();
  ASSERT_FALSE(snapshot);
  EXPECT_EQ(snapshot.error(), kPoisoned);
  const auto cleared = registry.clear();
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), kPoisoned);
}

// Given a version, shared_snapshot returns an empty optional when nothing has changed since it,
// and otherwise a new snapshot with a newer version. The moved lambda advances version each time
// it sees a change.
TEST(ServiceRegistry, SharedSnapshotsCostNothingWhileNothingChanged) {
  ServiceRegistry registry;
  ASSERT_TRUE(registry.add(make("a._vyr._tcp.local.", "10.0.0.1", "k")));
  ASSERT_TRUE(registry.add(make("b._vyr._tcp.local.", "10.0.0.2", "k")));
  auto first = registry.shared_snapshot();
  ASSERT_TRUE(first && *first);
  ASSERT_EQ((*first)->records.size(), 2u);
  EXPECT_EQ(*registry.shared_snapshot((*first)->version), std::nullopt);

  // Every change moves the version; a remove of nothing is no change.
  std::uint64_t version = (*first)->version;
  auto moved = [&] {
    auto next = registry.shared_snapshot(version);
    if (!next || !*next) return false;
    version = (*next)->version;
    return true;
  };
  // Removing an absent id yields false and leaves the version where it was.
  EXPECT_FALSE(*registry.remove("absent._vyr._tcp.local."));
  EXPECT_FALSE(moved());
  ASSERT_TRUE(registry.add(make("a._vyr._tcp.local.", "10.0.0.3", "k")));
  EXPECT_TRUE(moved());
  ASSERT_TRUE(registry.remove("a._vyr._tcp.local."));
  EXPECT_TRUE(moved());
  ASSERT_TRUE(registry.clear());
  EXPECT_TRUE(moved());

  // An unchanged record is handed out as the same object, never copied.
  ASSERT_TRUE(registry.add(make("c._vyr._tcp.local.", "10.0.0.4", "k")));
  // Adding d after taking this snapshot must not replace c. Both snapshots point at the same c
  // object, so unchanged records are shared, not copied.
  auto one = registry.shared_snapshot();
  ASSERT_TRUE(registry.add(make("d._vyr._tcp.local.", "10.0.0.5", "k")));
  auto two = registry.shared_snapshot();
  auto c_of = [](const SharedSnapshot& s) {
    return *std::ranges::find_if(s.records, [](const auto& r) { return r->name == "c"; });
  };
  EXPECT_EQ(c_of(**one).get(), c_of(**two).get());

  registry.poison();
  EXPECT_EQ(registry.shared_snapshot(version).error(), kPoisoned);
}

// changes_since maps each id touched after base to its latest record, or to null if it was
// removed. So a, touched twice, appears once with its last address 10.0.0.5. size is the current
// record count, 2 here (a and c), while changed has 3 entries.
TEST(ServiceRegistry, ChangesSinceAVersionNameEachTouchedIdOnce) {
  ServiceRegistry registry;
  ASSERT_TRUE(registry.add(make("a._vyr._tcp.local.", "10.0.0.1", "k")));
  ASSERT_TRUE(registry.add(make("b._vyr._tcp.local.", "10.0.0.2", "k")));
  const auto base = (*registry.shared_snapshot())->version;
  EXPECT_TRUE((*registry.changes_since(base))->changed.empty());

  ASSERT_TRUE(registry.add(make("a._vyr._tcp.local.", "10.0.0.3", "k")));
  ASSERT_TRUE(registry.add(make("c._vyr._tcp.local.", "10.0.0.4", "k")));
  ASSERT_TRUE(registry.add(make("a._vyr._tcp.local.", "10.0.0.5", "k")));
  ASSERT_TRUE(registry.remove("b._vyr._tcp.local."));
  auto changes = registry.changes_since(base);
  ASSERT_TRUE(changes && *changes);
  EXPECT_EQ((*changes)->size, 2u);
  std::map<std::string, std::string> got;
  for (const auto& [id, record] : (*changes)->changed)
    got[id] = record ? address_text(record->addresses.front()) : "gone";
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"a._vyr._tcp.local.", "10.0.0.5"},
                                                     {"b._vyr._tcp.local.", "gone"},
                                                     {"c._vyr._tcp.local.", "10.0.0.4"}}));
  EXPECT_EQ((*changes)->changed.size(), 3u);
  EXPECT_TRUE((*registry.changes_since((*changes)->version))->changed.empty());

  // Past a clear, or past what the log keeps, only a snapshot tells.
  ASSERT_TRUE(registry.clear());
  // A clear after base leaves no incremental answer, so the result is an empty optional.
  EXPECT_EQ(*registry.changes_since(base), std::nullopt);
  const auto cleared = (*registry.shared_snapshot())->version;
  // 3000 adds of the same id outrun what the change log keeps, so even a version taken after the
  // clear gets nullopt.
  for (int i = 0; i < 3000; ++i)
    ASSERT_TRUE(registry.add(make("x._vyr._tcp.local.", "10.0.0.9", std::to_string(i))));
  EXPECT_EQ(*registry.changes_since(cleared), std::nullopt);
  registry.poison();
  EXPECT_EQ(registry.changes_since(cleared).error(), kPoisoned);
}

// clear_for(3) empties the registry and sets a generation floor. add_swept then refuses a record
// tagged 2 and accepts one tagged 3, while plain add carries no generation and is accepted.
TEST(ServiceRegistry, SweptRecordsOfAClearedGenerationAreDropped) {
  ServiceRegistry registry;
  EXPECT_EQ(registry.add_swept(make("a._vyr._tcp.local.", "10.0.0.1", "k"), 0), true);
  ASSERT_TRUE(registry.clear_for(3));
  EXPECT_TRUE(registry.snapshot()->empty());
  EXPECT_EQ(registry.add_swept(make("b._vyr._tcp.local.", "10.0.0.2", "k"), 2), false);
  EXPECT_TRUE(registry.snapshot()->empty());
  EXPECT_EQ(registry.add_swept(make("c._vyr._tcp.local.", "10.0.0.3", "k"), 3), true);
  // The mDNS side is never refused, and a plain clear keeps the floor.
  ASSERT_TRUE(registry.add(make("d._vyr._tcp.local.", "10.0.0.4", "k")));
  ASSERT_TRUE(registry.clear());
  // The plain clear above left the floor at 3, so generation 2 is still refused.
  EXPECT_EQ(registry.add_swept(make("e._vyr._tcp.local.", "10.0.0.5", "k"), 2), false);
  registry.poison();
  EXPECT_EQ(registry.add_swept(make("f._vyr._tcp.local.", "10.0.0.6", "k"), 9).error(), kPoisoned);
  EXPECT_EQ(registry.clear_for(9).error(), kPoisoned);
}

// Subscribers are called for each add, including add_swept, and for a remove that found its id.
// They are not called for a remove of nothing or for clear_for, and resetting the token
// unsubscribes.
TEST(ServiceRegistry, ChangesRingForAddsAndRemovesButNotForAClear) {
  ServiceRegistry registry;
  int rung = 0;
  auto token = registry.changes().subscribe([&] { ++rung; });
  ASSERT_TRUE(registry.add(make("a._vyr._tcp.local.", "10.0.0.1", "k")));
  ASSERT_TRUE(registry.add_swept(make("b._vyr._tcp.local.", "10.0.0.2", "k"), 0));
  EXPECT_EQ(rung, 2);
  ASSERT_TRUE(registry.remove("absent._vyr._tcp.local."));
  EXPECT_EQ(rung, 2);
  ASSERT_TRUE(registry.remove("a._vyr._tcp.local."));
  EXPECT_EQ(rung, 3);
  // A reset rings once the generation has moved, not at its clear.
  ASSERT_TRUE(registry.clear_for(1));
  EXPECT_EQ(rung, 3);
  token.reset();
  ASSERT_TRUE(registry.add(make("a._vyr._tcp.local.", "10.0.0.1", "k")));
  EXPECT_EQ(rung, 3);
}

// Readers must only ever see whole records while writers replace them.
TEST(ServiceRegistry, ConcurrentReadersSeeWholeRecords) {
  // Three readers poll snapshot while three writers each replace their own id 1000 times, removing
  // it every seventh round.
  ServiceRegistry registry;
  constexpr int kWriters = 3;
  constexpr int kRounds = 1000;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};

  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const auto records = registry.snapshot();
        // A failed snapshot also counts as a fault and ends this reader.
        if (!records) {
          ++torn;
          return;
        }
        for (const auto& record : *records) {
          // Each writer keeps hostname, port and TXT in step with one counter.
          const auto found = record.txt_records.find("round");
          if (found == record.txt_records.end() || record.hostname != found->second ||
              std::to_string(record.port) != found->second) {
            ++torn;
          }
        }
      }
    });
  }
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      const std::string id = "w" + std::to_string(w) + "._vyr._tcp.local.";
      for (int i = 0; i < kRounds; ++i) {
        ServiceRecord record(id, name_from_id(id), std::string(kServiceType));
        record.hostname = std::to_string(i);
        record.port = static_cast<std::uint16_t>(i);
        record.txt_records["round"] = std::to_string(i);
        ASSERT_TRUE(registry.add(std::move(record)));
        // Round 999 is not a multiple of 7, so each writer's last step is an add. That leaves all
        // three ids at the end with port 999.
        if (i % 7 == 0) {
          ASSERT_TRUE(registry.remove(id));
        }
      }
    });
  }
  for (auto& t : writers) t.join();
  done = true;
  for (auto& t : readers) t.join();

  EXPECT_EQ(torn.load(), 0);
  const auto records = registry.snapshot();
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), static_cast<std::size_t>(kWriters));
  for (const auto& record : *records) EXPECT_EQ(record.port, kRounds - 1);
}

}  // namespace
}  // namespace zf::service
