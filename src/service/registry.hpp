#pragma once
// The one shared table of known devices, keyed by record id.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "service/change_signal.hpp"
#include "service/record.hpp"
#include "util/poison.hpp"
#include "util/result.hpp"

namespace zf::service {

// Records are immutable once stored, so readers share them instead of copying.
using SharedRecord = std::shared_ptr<const ServiceRecord>;

// The table at one moment: its records and the version they belong to.
struct SharedSnapshot {
  std::uint64_t version = 0;
  std::vector<SharedRecord> records;
};

// What changed since a version: each id touched, with its record now (null
// when it is gone). Empty `changed` with the same version: nothing happened.
struct RegistryChanges {
  std::uint64_t version = 0;
  std::size_t size = 0;  // records in the table now
  std::vector<std::pair<std::string, SharedRecord>> changed;
};

class ServiceRegistry {
 public:
  ServiceRegistry() = default;

  // Inserts, or replaces whole the record stored under the same id.
  Status add(ServiceRecord record);
  // A record found by the sweep of `generation`: stored like add() unless a
  // reset has since cleared the table for a later generation, then dropped
  // (false). The check and the insert are one step under the write lock, so
  // no old sweep's record can land after the clear of a newer one.
  Result<bool> add_swept(ServiceRecord record, std::uint64_t generation);
  // Whether a record with exactly this id was there.
  Result<bool> remove(std::string_view id);
  Result<std::vector<ServiceRecord>> snapshot() const;
  // The records shared, not copied; nothing (no per-record work) when the
  // table's version is still `known`.
  Result<std::optional<SharedSnapshot>> shared_snapshot(
      std::optional<std::uint64_t> known = std::nullopt) const;
  // The ids changed since version `known`, at the cost of the changes, not
  // of the table; nothing when the table has been cleared since or the
  // changes are too many to keep (then take a shared snapshot).
  Result<std::optional<RegistryChanges>> changes_since(std::uint64_t known) const;
  Status clear();
  // Clears, and from now on drops swept records of generations before `next`.
  Status clear_for(std::uint64_t next);

  // Rings after every add and remove (not after a clear: a reset rings it
  // itself once the generation has moved, so nobody acts on the empty table
  // of the old generation, or once its restart has failed). A watch looks
  // only when it rings, and at its heartbeats.
  ChangeSignal& changes() { return changes_; }

  // Marks the table as left half-changed by a failed writer (what an
  // exception inside a write does); every later operation then fails.
  void poison() { table_.poison(); }

 private:
  struct Table {
    std::unordered_map<std::string, SharedRecord> records;
    std::uint64_t version = 0;      // moves on every change
    std::uint64_t sweep_floor = 0;  // oldest generation whose sweep may still add
    // The id each version since `log_base` changed, oldest first.
    std::vector<std::pair<std::uint64_t, std::string>> log;
    std::uint64_t log_base = 0;

    void changed(const std::string& id);
    void emptied();
  };
  PoisonableRw<Table> table_;
  ChangeSignal changes_;
};

using SharedRegistry = std::shared_ptr<ServiceRegistry>;

}  // namespace zf::service
