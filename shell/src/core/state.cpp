/*
 * Keeps at most one shared object per type, keyed by type_index under a lock. A second put for a
 * type that is already present fails, and find returns null for a type never put.
 * type_display_name gives a readable type name for these messages.
 */
#include "shell/state.hpp"

#include <cxxabi.h>

#include <cstdlib>

namespace shell {

std::string type_display_name(const std::type_info& type) {
  int status = 0;
  // The demangler allocates its result with malloc, which is freed below. When it fails, the
  // mangled name is used instead.
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string text = status == 0 && name ? name : type.name();
  std::free(name);
  return text;
}

Status StateRegistry::put(const std::type_info& type, std::shared_ptr<void> state) {
  std::lock_guard guard(lock_);
  if (!states_.emplace(std::type_index(type), std::move(state)).second)
    return fail("state of type `" + type_display_name(type) + "` is already managed");
  return {};
}

std::shared_ptr<void> StateRegistry::find(const std::type_info& type) const {
  std::lock_guard guard(lock_);
  auto it = states_.find(std::type_index(type));
  return it == states_.end() ? nullptr : it->second;
}

}  // namespace shell
