/*
 * Keeps one table of backend resources, keyed by ids that only grow, with every access under one
 * lock. Each entry is tied to a weak owner or to none. An id only reaches its value through the
 * owner that created it, and entries whose owner has expired are swept on the next insert.
 */
#include "gtk/resources.hpp"

namespace shell::gtk {

bool ResourceTable::mine(const Entry& entry, const Owner& owner) const {
  // An ownerless entry matches only a null owner. An owned one matches only that same owner while
  // it lives, so an expired owner matches nobody.
  return entry.owned ? entry.owner.lock() == owner : owner == nullptr;
}

std::uint64_t ResourceTable::insert(const Owner& owner, Resource value) {
  std::erase_if(entries_,
                [](const auto& item) { return item.second.owned && item.second.owner.expired(); });
  std::uint64_t rid = next_++;
  entries_.emplace(rid, Entry{owner, owner != nullptr, std::move(value)});
  return rid;
}

std::uint64_t ResourceTable::add(const Owner& owner, Resource value) {
  std::lock_guard guard(lock_);
  return insert(owner, std::move(value));
}

std::uint64_t ResourceTable::hold(const Owner& owner, const Resource& value) {
  std::lock_guard guard(lock_);
  // Holding a value that the same owner already holds returns the existing id instead of adding a
  // duplicate.
  for (const auto& [rid, entry] : entries_)
    if (entry.value == value && mine(entry, owner)) return rid;
  return insert(owner, value);
}

std::optional<Resource> ResourceTable::get(const Owner& owner, std::uint64_t rid) const {
  std::lock_guard guard(lock_);
  auto it = entries_.find(rid);
  if (it == entries_.end() || !mine(it->second, owner)) return std::nullopt;
  return it->second.value;
}

std::optional<Resource> ResourceTable::take(const Owner& owner, std::uint64_t rid) {
  std::lock_guard guard(lock_);
  auto it = entries_.find(rid);
  if (it == entries_.end() || !mine(it->second, owner)) return std::nullopt;
  Resource value = std::move(it->second.value);
  entries_.erase(it);
  return value;
}

void ResourceTable::forget(const Resource& value) {
  std::lock_guard guard(lock_);
  std::erase_if(entries_, [&](const auto& item) { return item.second.value == value; });
}

}  // namespace shell::gtk
