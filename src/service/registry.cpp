#include "service/registry.hpp"

#include <utility>

namespace zf::service {
namespace {

std::unexpected<std::string> lock_failed(const std::string& reason) {
  return fail("Failed to acquire services lock: " + reason);
}

}  // namespace

Status ServiceRegistry::add(ServiceRecord record) {
  // Built before the lock, so writers hold it only for the insert.
  auto shared = std::make_shared<const ServiceRecord>(std::move(record));
  {
    auto table = table_.lock();
    if (!table) return lock_failed(table.error());
    (*table)->records.insert_or_assign(shared->id, std::move(shared));
    ++(*table)->version;
  }
  changes_.notify();
  return ok();
}

Result<bool> ServiceRegistry::add_swept(ServiceRecord record, std::uint64_t generation) {
  auto shared = std::make_shared<const ServiceRecord>(std::move(record));
  {
    auto table = table_.lock();
    if (!table) return lock_failed(table.error());
    if (generation < (*table)->sweep_floor) return false;
    (*table)->records.insert_or_assign(shared->id, std::move(shared));
    ++(*table)->version;
  }
  changes_.notify();
  return true;
}

Result<bool> ServiceRegistry::remove(std::string_view id) {
  {
    auto table = table_.lock();
    if (!table) return lock_failed(table.error());
    auto found = (*table)->records.find(std::string(id));
    if (found == (*table)->records.end()) return false;
    (*table)->records.erase(found);
    ++(*table)->version;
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
  if (known == (*table)->version) return std::nullopt;
  SharedSnapshot snapshot{(*table)->version, {}};
  snapshot.records.reserve((*table)->records.size());
  for (const auto& [id, record] : (*table)->records) snapshot.records.push_back(record);
  return snapshot;
}

Status ServiceRegistry::clear() {
  auto table = table_.lock();
  if (!table) return lock_failed(table.error());
  (*table)->records.clear();
  ++(*table)->version;
  return ok();
}

Status ServiceRegistry::clear_for(std::uint64_t next) {
  auto table = table_.lock();
  if (!table) return lock_failed(table.error());
  (*table)->records.clear();
  ++(*table)->version;
  if (next > (*table)->sweep_floor) (*table)->sweep_floor = next;
  return ok();
}

}  // namespace zf::service
