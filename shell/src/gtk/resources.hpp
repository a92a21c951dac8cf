#pragma once
// What pages create on this backend (images, menus and their items, tray
// icons), held in one of the shell's resource tables.
#include <memory>
#include <variant>

#include "gtk/menu.hpp"
#include "gtk/tray.hpp"
#include "shell/app.hpp"
#include "shell/resources.hpp"

namespace shell::gtk {

using Resource = std::variant<std::shared_ptr<const Image>, MenuPtr, std::shared_ptr<TrayIcon>>;

class BackendResources : public shell::ResourceTable<Resource> {
 public:
  using Owner = ResourceOwner;

  template <class T>
  std::shared_ptr<T> get_as(const Owner& owner, std::uint64_t rid) const {
    auto found = get(owner, rid);
    if (!found) return nullptr;
    auto* held = std::get_if<std::shared_ptr<T>>(&*found);
    return held ? *held : nullptr;
  }
};

}  // namespace shell::gtk
