#pragma once
// The one shared table of known devices, keyed by record id.
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "service/record.hpp"
#include "util/poison.hpp"
#include "util/result.hpp"

namespace zf::service {

class ServiceRegistry {
 public:
  ServiceRegistry() = default;

  // Inserts, or replaces whole the record stored under the same id.
  Status add(ServiceRecord record);
  // Whether a record with exactly this id was there.
  Result<bool> remove(std::string_view id);
  Result<std::vector<ServiceRecord>> snapshot() const;
  Status clear();

  // Marks the table as left half-changed by a failed writer (what an
  // exception inside a write does); every later operation then fails.
  void poison() { services_.poison(); }

 private:
  PoisonableRw<std::unordered_map<std::string, ServiceRecord>> services_;
};

using SharedRegistry = std::shared_ptr<ServiceRegistry>;

}  // namespace zf::service
