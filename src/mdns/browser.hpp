#pragma once
// The mDNS service browser as the client uses it: create (a factory), browse
// one service type into a stream of events, shut down with a status answer,
// release by dropping the handle. The browser runs on a thread of its own and
// hands everything over through streams.
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/dispatch.hpp>
#include <asio/ip/address.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "util/result.hpp"

namespace zf::mdns {

// The client and its browser log under one target.
inline constexpr std::string_view kClientLogTarget = "zelto_finder_lib::mdns::client";

enum class RecvError { Timeout, Closed };

inline std::string_view recv_error_text(RecvError e) {
  return e == RecvError::Timeout ? "timed out waiting on a channel" : "channel is empty and closed";
}

// A multi-producer, single-consumer queue between the browser's thread and
// its reader. Receives wait with a time-out and report a closed stream once
// it is drained. Always held through a shared_ptr (make_stream).
template <class T>
class Stream : public std::enable_shared_from_this<Stream<T>> {
 public:
  using Received = std::expected<T, RecvError>;
  using Duration = std::chrono::steady_clock::duration;

  explicit Stream(std::size_t capacity = std::numeric_limits<std::size_t>::max())
      : capacity_(capacity) {}
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // False when the stream is closed or full; the value is then dropped.
  bool send(T value) {
    return deliver(std::move(value), [](std::deque<T>&, T&) { return false; });
  }

  // Like send, but `merge(queued, value)` may fold the value into one already
  // queued (returning true); a merged value never counts against the capacity.
  template <class Merge>
  bool send_merged(T value, Merge merge) {
    return deliver(std::move(value), [&](std::deque<T>& queue, T& v) {
      for (auto& queued : queue)
        if (merge(queued, v)) return true;
      return false;
    });
  }

  // No more values; what is queued can still be received.
  void close() {
    std::shared_ptr<Waiter> waiter;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      if (queue_.empty()) waiter = take_waiter_locked();
    }
    if (waiter) waiter->complete(std::unexpected(RecvError::Closed));
    ready_.notify_all();
  }

  // Blocks the calling thread for at most `timeout`.
  Received recv_timeout(Duration timeout) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [&] { return !queue_.empty() || closed_; });
    return take_locked();
  }

  // Completes with the next value, Timeout after `timeout`, or Closed once
  // the stream is closed and drained. One receive at a time; the handler runs
  // on its associated executor (the coroutine's, with asio::use_awaitable).
  template <class Token>
  auto async_recv(Duration timeout, Token&& token) {
    return asio::async_initiate<Token, void(Received)>(
        [self = this->shared_from_this(), timeout](auto handler) {
          self->start_wait(std::move(handler), timeout);
        },
        token);
  }

 private:
  struct Waiter {
    virtual ~Waiter() = default;
    // Only the first call completes the receive. `inline_ok`: the caller is
    // a handler on the receiver's own executor (its time-out), where the
    // receiver may go on at once instead of waking another thread.
    void complete(Received r, bool inline_ok = false) {
      if (!done.exchange(true)) deliver(std::move(r), inline_ok);
    }
    virtual void deliver(Received r, bool inline_ok) = 0;
    std::atomic<bool> done{false};
  };

  template <class Handler, class Executor>
  struct WaiterFor final : Waiter {
    WaiterFor(Handler h, Executor e) : handler(std::move(h)), executor(std::move(e)) {}
    void deliver(Received r, bool inline_ok) override {
      auto run = [h = std::move(handler), r = std::move(r)]() mutable {
        std::move(h)(std::move(r));
      };
      if (inline_ok) {
        asio::dispatch(executor, std::move(run));
      } else {
        asio::post(executor, std::move(run));
      }
    }
    Handler handler;
    Executor executor;
  };

  template <class Merge>
  bool deliver(T value, Merge merge) {
    std::shared_ptr<Waiter> waiter;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      if (merge(queue_, value)) return true;
      if (queue_.size() >= capacity_) return false;
      waiter = take_waiter_locked();
      if (!waiter) queue_.push_back(std::move(value));
    }
    if (waiter) {
      waiter->complete(std::move(value));
    } else {
      ready_.notify_one();
    }
    return true;
  }

  Received take_locked() {
    if (!queue_.empty()) {
      T value = std::move(queue_.front());
      queue_.pop_front();
      return value;
    }
    return std::unexpected(closed_ ? RecvError::Closed : RecvError::Timeout);
  }

  // Whoever takes the parked waiter completes it; everybody else finds it gone.
  std::shared_ptr<Waiter> take_waiter_locked() {
    auto waiter = waiter_.lock();
    waiter_.reset();
    return waiter;
  }

  // The parked waiter is owned by its time-out timer, the stream only points
  // at it: a waiter (and the coroutine it resumes, which holds the stream)
  // that never completes because the runtime stopped is freed with the
  // timer, instead of keeping itself and the stream alive through the stream.
  // Nothing is completed under the lock: the resumed coroutine may free the
  // stream at once.
  template <class Handler>
  void start_wait(Handler handler, Duration timeout) {
    auto self = this->shared_from_this();  // the caller's frame may go first
    auto executor = asio::get_associated_executor(handler);
    auto waiter =
        std::make_shared<WaiterFor<Handler, decltype(executor)>>(std::move(handler), executor);
    std::optional<Received> now;
    {
      std::lock_guard lock(mutex_);
      if (!queue_.empty() || closed_) {
        now = take_locked();
      } else {
        waiter_ = waiter;
      }
    }
    if (now) {
      waiter->complete(std::move(*now));
      return;
    }
    // The timer is never cancelled from another thread: a value that arrives
    // first takes the waiter, and the timer later finds it gone.
    auto timer = std::make_shared<asio::steady_timer>(executor, timeout);
    timer->async_wait([weak = std::weak_ptr<Stream>(self), timer, waiter](std::error_code) mutable {
      auto stream = weak.lock();
      if (!stream) {  // nobody can send any more, unless it already did
        waiter->complete(std::unexpected(RecvError::Closed));
        return;
      }
      bool mine = false;
      {
        std::lock_guard lock(stream->mutex_);
        mine = stream->waiter_.lock() == waiter;
        if (mine) stream->waiter_.reset();
      }
      if (mine) waiter->complete(std::unexpected(RecvError::Timeout), true);
    });
  }

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> queue_;
  std::size_t capacity_;
  bool closed_ = false;
  std::weak_ptr<Waiter> waiter_;
};

template <class T>
std::shared_ptr<Stream<T>> make_stream(
    std::size_t capacity = std::numeric_limits<std::size_t>::max()) {
  return std::make_shared<Stream<T>>(capacity);
}

// An address with the interface it was seen on (the scope of a link-local one).
struct ScopedAddress {
  asio::ip::address address;
  std::uint32_t interface_index = 0;
  bool operator==(const ScopedAddress&) const = default;
};

struct TxtEntry {
  std::string key;                   // text
  std::optional<std::string> value;  // raw bytes; none when the entry has no '='
  bool operator==(const TxtEntry&) const = default;
};

struct ResolvedService {
  std::string service_type;
  std::optional<std::string> subtype;
  std::string fullname;  // instance label + "." + type, ends with a dot
  std::string host;      // SRV target, ends with a dot
  std::uint16_t port = 0;
  std::vector<ScopedAddress> addresses;  // one per member of the set
  std::vector<TxtEntry> txt;             // in the order the browser gives them
};

struct SearchStarted {
  std::string text;
};
struct ServiceFound {
  std::string service_type;
  std::string fullname;
};
struct ServiceResolved {
  ResolvedService service;
};
struct ServiceRemoved {
  std::string service_type;
  std::string fullname;
};
struct SearchStopped {
  std::string text;
};

using BrowseEvent =
    std::variant<SearchStarted, ServiceFound, ServiceResolved, ServiceRemoved, SearchStopped>;

enum class DaemonStatus { Running, Shutdown };

inline std::string_view daemon_status_name(DaemonStatus s) {
  return s == DaemonStatus::Running ? "Running" : "Shutdown";
}

using EventStream = std::shared_ptr<Stream<BrowseEvent>>;
using StatusStream = std::shared_ptr<Stream<DaemonStatus>>;

class ServiceBrowser {
 public:
  // Dropping the handle releases the browser without a shutdown request.
  virtual ~ServiceBrowser() = default;
  // Browses one service type ("_vyr._tcp.local."); the stream closes when the
  // browser stops.
  virtual Result<EventStream> browse(std::string_view service_type) = 0;
  // Asks the browser to stop; it posts its status on the returned stream.
  virtual Result<StatusStream> shutdown() = 0;
};

using BrowserHandle = std::unique_ptr<ServiceBrowser>;

// What a new browser does when no daemon answers: fail with the daemon's
// error, or wait for one and browse once it is there, as a browser does whose
// daemon went away.
enum class NoDaemon { Fail, Wait };

// Creates a browser with its defaults (all interfaces).
using BrowserFactory = std::function<Result<BrowserHandle>(NoDaemon)>;

}  // namespace zf::mdns
