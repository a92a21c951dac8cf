/*
 * Keeps discovered records in a lock-guarded table keyed by id, each held as a shared immutable
 * record so snapshots can share them. Every mutation bumps the version, and add, add_swept and
 * remove also log the changed id. Readers can fetch a full shared snapshot, or use changes_since
 * to get only the ids changed after a version they know. add, add_swept and remove notify
 * subscribers after releasing the lock. clear_for also raises sweep_floor so that add_swept
 * refuses records from older sweep generations.
 */
#include "service/registry.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace zf::service {
namespace {

std::unexpected<std::string> lock_failed(const std::string& reason) {
  return fail("Failed to acquire services lock: " + reason);
}

// More kept changes than this (or than twice the records) cost more to
// replay than a snapshot; the log then starts afresh.
constexpr std::size_t kLogFloor = 1024;

}  // namespace

void ServiceRegistry::Table::changed(const std::string& id) {
  ++version;
  // When the log reaches max(1024, 2 × records), it restarts. log_base becomes version − 1 so the
  // entry about to be logged stays reachable. For example, with 100 records, 1024 entries and the
  // version just bumped to 2001, the log becomes {(2001, id)} with base 2000.
  if (log.size() >= std::max(kLogFloor, 2 * records.size())) {
    log.clear();
    log_base = version - 1;
  }
  log.emplace_back(version, id);
}

void ServiceRegistry::Table::emptied() {
  records.clear();
  ++version;
  log.clear();
  // Only a reader already at the new version can use changes_since. Older readers must take a
  // snapshot.
  log_base = version;
}

Status ServiceRegistry::add(ServiceRecord record) {
  // Built before the lock, so writers hold it only for the insert.
  auto shared = std::make_shared<const ServiceRecord>(std::move(record));
  {
    auto table = table_.lock();
    if (!table) return lock_failed(table.error());
    const std::string& id = shared->id;
    (*table)->records.insert_or_assign(id, shared);
    (*table)->changed(id);
  }
  // Notified outside the lock, so a wake can read the registry.
  changes_.notify();
  return ok();
}

Result<bool> ServiceRegistry::add_swept(ServiceRecord record, std::uint64_t generation) {
  auto shared = std::make_shared<const ServiceRecord>(std::move(record));
  {
    auto table = table_.lock();
    if (!table) return lock_failed(table.error());
    // False means superseded. A generation equal to the floor is accepted.
    if (generation < (*table)->sweep_floor) return false;
    const std::string& id = shared->id;
    (*table)->records.insert_or_assign(id, shared);
    (*table)->changed(id);
  }
  changes_.notify();
  return true;
}

Result<bool> ServiceRegistry::remove(std::string_view id) {
  {
    auto table = table_.lock();
    if (!table) return lock_failed(table.error());
    auto found = (*table)->records.find(std::string(id));
    // An absent id changes nothing: no version bump and no notification.
    if (found == (*table)->records.end()) return false;
    // Copied because erasing the node destroys found->first.
    const std::string gone = found->first;
    (*table)->records.erase(found);
    (*table)->changed(gone);
  }
  changes_.notify();
  return true;
}

Result<std::vector<ServiceRecord>> ServiceRegistry::snapshot() const {
  auto table = table_.read();
  if (!table) return lock_failed(table.error());
  std::vector<ServiceRecord> records;
  records.reserve((*table)->records.size());
  for (const auto& [id, record] : (*table)->records) records.push_back(*record);
  return records;
}

Result<std::optional<SharedSnapshot>> ServiceRegistry::shared_snapshot(
    std::optional<std::uint64_t> known) const {
  auto table = table_.read();
  if (!table) return lock_failed(table.error());
  // The caller already holds this version. A `known` with no value never matches, so a first call
  // always gets a snapshot.
  if (known == (*table)->version) return std::nullopt;
  SharedSnapshot snapshot{(*table)->version, {}};
  snapshot.records.reserve((*table)->records.size());
  for (const auto& [id, record] : (*table)->records) snapshot.records.push_back(record);
  return snapshot;
}

Result<std::optional<RegistryChanges>> ServiceRegistry::changes_since(std::uint64_t known) const {
  auto table = table_.read();
  if (!table) return lock_failed(table.error());
  const auto& t = **table;
  // No answer means the caller must take a snapshot, either because the log no longer reaches back
  // to `known` or because `known` is newer than this table.
  if (known < t.log_base || known > t.version) return std::nullopt;
  RegistryChanges changes{t.version, t.records.size(), {}};
  // The first entry with a version above `known`.
  auto first =
      std::ranges::upper_bound(t.log, known, {}, &std::pair<std::uint64_t, std::string>::first);
  std::unordered_set<std::string_view> seen;
  for (auto it = first; it != t.log.end(); ++it) {
    const auto& id = it->second;
    // Each id is reported once, with its current record, or null if it has since been removed. The
    // string_views point into the log and stay valid while the read lock is held.
    if (!seen.insert(id).second) continue;
    auto found = t.records.find(id);
    changes.changed.emplace_back(id, found == t.records.end() ? nullptr : found->second);
  }
  return changes;
}

Status ServiceRegistry::clear() {
  auto table = table_.lock();
  if (!table) return lock_failed(table.error());
  (*table)->emptied();
  return ok();
}

Status ServiceRegistry::clear_for(std::uint64_t next) {
  auto table = table_.lock();
  if (!table) return lock_failed(table.error());
  (*table)->emptied();
  // The floor only ever rises, so a stale `next` cannot lower it.
  if (next > (*table)->sweep_floor) (*table)->sweep_floor = next;
  return ok();
}

}  // namespace zf::service
