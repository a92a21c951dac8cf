/*
 * Sends messages to a page over a numbered channel. Each one is stamped with an index that rises
 * by one per delivery. Copies of a Channel share one State, and with it the lock, the counter and
 * the closed flag. Messages are turned into ASCII-only JSON so they can sit inside script text.
 */
#include "shell/channel.hpp"

namespace shell {

namespace {

void append_escape(std::string& out, std::uint32_t unit) {
  static const char* hex = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += hex[(unit >> shift) & 0xF];
}

}  // namespace

std::optional<std::uint64_t> channel_id(const Json& value) {
  // A channel reference is an object with exactly one key, holding an unsigned number.
  if (!value.is_object() || value.size() != 1) return std::nullopt;
  auto id = value.find(kChannelKey);
  if (id == value.end() || !id->is_number_unsigned()) return std::nullopt;
  return id->get<std::uint64_t>();
}

// Outside strings JSON has no non-ASCII characters, so escaping every one is
// safe wherever it stands.
std::string ascii_json_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
      out += static_cast<char>(b0);
      ++i;
      continue;
    }
    std::size_t size = (b0 & 0xE0) == 0xC0   ? 2
                       : (b0 & 0xF0) == 0xE0 ? 3
                       : (b0 & 0xF8) == 0xF0 ? 4
                                             : 0;
    std::uint32_t cp = size == 2 ? b0 & 0x1F : size == 3 ? b0 & 0x0F : b0 & 0x07;
    bool valid = size != 0 && i + size <= text.size();
    for (std::size_t k = 1; valid && k < size; ++k) {
      auto b = static_cast<unsigned char>(text[i + k]);
      valid = (b & 0xC0) == 0x80;
      cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr std::uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
    if (!valid || cp < min[size] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      append_escape(out, 0xFFFD);
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      append_escape(out, 0xD800 + (cp >> 10));
      append_escape(out, 0xDC00 + (cp & 0x3FF));
    } else {
      append_escape(out, cp);
    }
    i += size;
  }
  return out;
}

std::string channel_script(std::uint64_t channel, std::uint64_t index, std::string_view message) {
  return "window.__zfShell.onChannel(" + std::to_string(channel) + ", " + std::to_string(index) +
         ", " + ascii_json_text(message) + ")";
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
  return send_text(to_json_text(message));
}

// A failed delivery or a dead page closes the channel for good. The index grows only on success,
// so the page sees 0, 1, 2 with no gaps.
bool Channel::send_text(std::string_view message) const {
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
