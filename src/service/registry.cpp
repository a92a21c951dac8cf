#include "service/registry.hpp"

#include <utility>

namespace zf::service {
namespace {

std::unexpected<std::string> lock_failed(const std::string& reason) {
  return fail("Failed to acquire services lock: " + reason);
}

}  // namespace

Status ServiceRegistry::add(ServiceRecord record) {
  auto services = services_.lock();
  if (!services) return lock_failed(services.error());
  std::string id = record.id;
  (**services).insert_or_assign(std::move(id), std::move(record));
  return ok();
}

Result<bool> ServiceRegistry::remove(std::string_view id) {
  auto services = services_.lock();
  if (!services) return lock_failed(services.error());
  auto found = (*services)->find(std::string(id));
  if (found == (*services)->end()) return false;
  (*services)->erase(found);
  return true;
}

Result<std::vector<ServiceRecord>> ServiceRegistry::snapshot() const {
  auto services = services_.read();
  if (!services) return lock_failed(services.error());
  std::vector<ServiceRecord> records;
  records.reserve((*services)->size());
  for (const auto& [id, record] : **services) records.push_back(record);
  return records;
}

Status ServiceRegistry::clear() {
  auto services = services_.lock();
  if (!services) return lock_failed(services.error());
  (*services)->clear();
  return ok();
}

}  // namespace zf::service
