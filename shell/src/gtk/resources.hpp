#pragma once
// The objects pages create (images, menus and their items, tray icons) live
// in a resource table under numeric ids, each id visible only to the page
// that holds it. Entries of pages that are gone are dropped as new ones come.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "gtk/menu.hpp"
#include "gtk/tray.hpp"
#include "shell/app.hpp"

namespace shell::gtk {

using Resource = std::variant<std::shared_ptr<const Image>, MenuPtr, std::shared_ptr<TrayIcon>>;

class ResourceTable {
 public:
  // The holder: a page, or null for native callers.
  using Owner = std::shared_ptr<const void>;

  std::uint64_t add(const Owner& owner, Resource value);
  // The id under which `owner` already holds this object, else a new one.
  std::uint64_t hold(const Owner& owner, const Resource& value);
  std::optional<Resource> get(const Owner& owner, std::uint64_t rid) const;
  std::optional<Resource> take(const Owner& owner, std::uint64_t rid);
  // Forgets the object under every id of every holder.
  void forget(const Resource& value);

  template <class T>
  std::shared_ptr<T> get_as(const Owner& owner, std::uint64_t rid) const {
    auto found = get(owner, rid);
    if (!found) return nullptr;
    auto* held = std::get_if<std::shared_ptr<T>>(&*found);
    return held ? *held : nullptr;
  }

 private:
  struct Entry {
    std::weak_ptr<const void> owner;
    bool owned = false;
    Resource value;
  };
  bool mine(const Entry& entry, const Owner& owner) const;
  std::uint64_t insert(const Owner& owner, Resource value);

  mutable std::mutex lock_;
  std::map<std::uint64_t, Entry> entries_;
  std::uint64_t next_ = 1;
};

}  // namespace shell::gtk
