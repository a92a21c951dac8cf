/*
 * Keeps one list of listeners, each either a native handler that may be tied to a window label or
 * a page channel, with ids drawn from one counter. Both kinds are added under the lock. emit and
 * emit_to both go through deliver, which picks the matching listeners under the lock, runs them
 * outside it, and then drops the channel listeners whose send failed.
 */
#include "shell/event.hpp"

#include <algorithm>

namespace shell {

std::uint64_t EventBus::listen(std::string name, Handler handler,
                               std::optional<std::string> window) {
  std::lock_guard guard(lock_);
  std::uint64_t id = next_id_++;
  listeners_.push_back({id, std::move(name), std::nullopt, std::move(handler), std::move(window)});
  return id;
}

std::uint64_t EventBus::listen_page(std::string name, Channel handler) {
  std::lock_guard guard(lock_);
  std::uint64_t id = next_id_++;
  listeners_.push_back({id, std::move(name), std::move(handler), nullptr, std::nullopt});
  return id;
}

bool EventBus::unlisten_page(std::uint64_t id, const Page& page) {
  std::lock_guard guard(lock_);
  // A listener is removed only when both its id and its channel's page match, so a page cannot
  // drop a listener that another page registered under the same id.
  return std::erase_if(listeners_, [&](const Listener& l) {
           return l.id == id && l.channel && l.channel->page().get() == &page;
         }) > 0;
}

void EventBus::emit(std::string_view name, const Json& payload) {
  deliver(Event{std::string(name), payload, std::nullopt});
}

void EventBus::emit_to(std::string_view window, std::string_view name, const Json& payload) {
  deliver(Event{std::string(name), payload, std::string(window)});
}

// Only page listeners count here, and only when their page still exists, is alive and sits in the
// named window; native handlers never make this true.
bool EventBus::window_listens(std::string_view window, std::string_view name) const {
  std::lock_guard guard(lock_);
  for (const Listener& l : listeners_) {
    if (!l.channel || l.name != name) continue;
    const auto& page = l.channel->page();
    if (page && page->alive() && page->window_label() == window) return true;
  }
  return false;
}

void EventBus::deliver(const Event& event) {
  std::vector<Listener> targets;
  {
    std::lock_guard guard(lock_);
    for (const Listener& l : listeners_) {
      if (l.name != event.name) continue;
      // For a targeted event, a page listener must be in the target window and a native handler
      // must have no window or the target's. An untargeted event reaches every listener with the
      // name.
      if (event.target) {
        if (l.channel) {
          if (!l.channel->page() || l.channel->page()->window_label() != *event.target) continue;
        } else if (l.window && *l.window != *event.target) {
          continue;
        }
      }
      targets.push_back(l);
    }
  }
  // Handlers run outside the lock so that they may listen and emit.
  std::vector<std::uint64_t> gone;
  // The targets are copies, so a listener removed by a handler during this loop still gets this
  // one event.
  for (const Listener& l : targets) {
    if (l.channel) {
      Json message{{"event", event.name}, {"id", l.id}, {"payload", event.payload}};
      if (!l.channel->send(message)) gone.push_back(l.id);
    } else if (l.handler) {
      l.handler(event);
    }
  }
  // A failed send removes that listener for good, so a page whose channel no longer accepts
  // messages stops being sent events.
  if (!gone.empty()) {
    std::lock_guard guard(lock_);
    std::erase_if(listeners_, [&](const Listener& l) {
      return std::find(gone.begin(), gone.end(), l.id) != gone.end();
    });
  }
}

}  // namespace shell
