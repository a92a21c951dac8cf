#include "shell/channel.hpp"

namespace shell {

std::string channel_script(std::uint64_t channel, std::uint64_t index, const Json& message) {
  // ASCII-only JSON is a valid JavaScript expression whatever the text holds.
  return "window.__zfShell.onChannel(" + std::to_string(channel) + ", " + std::to_string(index) +
         ", " + to_json_text(message, true) + ")";
}

Channel::Channel(std::shared_ptr<Page> page, std::uint64_t id) : state_(std::make_shared<State>()) {
  state_->page = std::move(page);
  state_->id = id;
}

std::uint64_t Channel::id() const {
  return state_->id;
}
const std::shared_ptr<Page>& Channel::page() const {
  return state_->page;
}

bool Channel::send(const Json& message) const {
  // The lock keeps index order and hand-over order the same across threads.
  std::lock_guard guard(state_->lock);
  if (state_->closed) return false;
  if (!state_->page || !state_->page->alive() ||
      !state_->page->deliver(state_->id, state_->next, message)) {
    state_->closed = true;
    return false;
  }
  ++state_->next;
  return true;
}

}  // namespace shell
