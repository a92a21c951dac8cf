#pragma once
// Pages and per-call channels. A Page is one load of a document in a window;
// a Channel is a page-side callback that native code may send to many times.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell {

class Page {
 public:
  virtual ~Page() = default;
  virtual const std::string& window_label() const = 0;
  // Served from the app origin (the program's own content).
  virtual bool own_content() const = 0;
  // False once the page unloaded or its window is gone.
  virtual bool alive() const = 0;
  // Hands one channel message to the page, as
  // window.__zfShell.onChannel(channel, index, message). Called from any
  // thread, in index order per channel; the backend keeps that order.
  // False when the page is gone.
  // `message` is one compact JSON text, delivered as written (key order kept).
  virtual bool deliver(std::uint64_t channel, std::uint64_t index, std::string_view message) = 0;
};

// The script a backend evaluates in the page for one channel message.
std::string channel_script(std::uint64_t channel, std::uint64_t index, std::string_view message);

// The argument value by which a page passes a channel: {"__channel__": id}.
inline constexpr const char* kChannelKey = "__channel__";

// The id in such a value; none for anything else (other keys beside it too).
std::optional<std::uint64_t> channel_id(const Json& value);

class Channel {
 public:
  Channel(std::shared_ptr<Page> page, std::uint64_t id);

  std::uint64_t id() const;
  const std::shared_ptr<Page>& page() const;

  // Delivers in order; false once the page is gone (and on every later send).
  // Copies of a channel share its order and its closed state.
  bool send(const Json& message) const;
  // The same for a message already written as compact JSON text, for senders
  // whose key order matters.
  bool send_text(std::string_view message) const;

 private:
  struct State {
    std::shared_ptr<Page> page;
    std::uint64_t id;
    std::mutex lock;
    std::uint64_t next = 0;
    bool closed = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace shell
