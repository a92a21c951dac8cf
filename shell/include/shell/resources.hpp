#pragma once
// Objects that pages create (images, menus, tray icons, stores, HTTP
// responses, updates) live in tables under numeric ids. The ids come from
// one process-wide counter, so an id names one object whichever table holds
// it; each id is visible only to the page that holds it, and entries of
// pages that are gone are dropped as new ones come.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace shell {

// The holder of a resource: a page, or null for native callers.
using ResourceOwner = std::shared_ptr<const void>;

// A process-wide fresh resource id.
std::uint64_t next_resource_id();

template <class T>
class ResourceTable {
 public:
  std::uint64_t add(const ResourceOwner& owner, T value) {
    std::lock_guard guard(lock_);
    return insert(owner, std::move(value));
  }
  // The id under which `owner` already holds this value, else a new one.
  std::uint64_t hold(const ResourceOwner& owner, const T& value) {
    std::lock_guard guard(lock_);
    for (const auto& [rid, entry] : entries_)
      if (entry.value == value && mine(entry, owner)) return rid;
    return insert(owner, value);
  }
  std::optional<T> get(const ResourceOwner& owner, std::uint64_t rid) const {
    std::lock_guard guard(lock_);
    auto it = entries_.find(rid);
    if (it == entries_.end() || !mine(it->second, owner)) return std::nullopt;
    return it->second.value;
  }
  std::optional<T> take(const ResourceOwner& owner, std::uint64_t rid) {
    std::lock_guard guard(lock_);
    auto it = entries_.find(rid);
    if (it == entries_.end() || !mine(it->second, owner)) return std::nullopt;
    T value = std::move(it->second.value);
    entries_.erase(it);
    return value;
  }
  // Forgets the value under every id of every holder.
  void forget(const T& value) {
    std::lock_guard guard(lock_);
    std::erase_if(entries_, [&](const auto& item) { return item.second.value == value; });
  }

 private:
  struct Entry {
    std::weak_ptr<const void> owner;
    bool owned = false;
    T value;
  };
  static bool mine(const Entry& entry, const ResourceOwner& owner) {
    return entry.owned ? entry.owner.lock() == owner : owner == nullptr;
  }
  std::uint64_t insert(const ResourceOwner& owner, T value) {
    std::erase_if(entries_, [](const auto& item) {
      return item.second.owned && item.second.owner.expired();
    });
    const std::uint64_t rid = next_resource_id();
    entries_.emplace(rid, Entry{owner, owner != nullptr, std::move(value)});
    return rid;
  }

  mutable std::mutex lock_;
  std::map<std::uint64_t, Entry> entries_;
};

}  // namespace shell
