#pragma once
// Managed state: one shared object per type, looked up by type.
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "shell/result.hpp"

namespace shell {

std::string type_display_name(const std::type_info& type);

class StateRegistry {
 public:
  // Fails when a state of that type is already managed.
  template <class T>
  Status manage(std::shared_ptr<T> state) {
    return put(typeid(T), std::static_pointer_cast<void>(std::move(state)));
  }
  template <class T>
  std::shared_ptr<T> get() const {
    return std::static_pointer_cast<T>(find(typeid(T)));
  }

 private:
  Status put(const std::type_info& type, std::shared_ptr<void> state);
  std::shared_ptr<void> find(const std::type_info& type) const;

  mutable std::mutex lock_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace shell
