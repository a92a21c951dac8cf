#pragma once
// A fake probe whose probes finish only when the test says so, in the order it
// chooses: a deterministic stand-in for the network and the clock.
#include <gtest/gtest.h>
#include <asio/async_result.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mdns/unicast/sweep.hpp"
#include "service/record.hpp"

namespace zf::test {

using asio::ip::address_v4;
using std::chrono::milliseconds;

inline address_v4 ip(const char* text) {
  return asio::ip::make_address_v4(text);
}

// What a device at `address` answers.
inline service::ServiceRecord device_at(address_v4 address, std::string label = "") {
  if (label.empty()) label = "Device " + address.to_string();
  service::ServiceRecord record(label + "._vyr._tcp.local.", label, "_vyr._tcp.local.");
  record.addresses = {asio::ip::address(address)};
  record.port = 49502;
  return record;
}

class FakeNetwork {
 public:
  struct Pending {
    address_v4 target;
    milliseconds timeout;
    std::move_only_function<void(std::optional<service::ServiceRecord>)> complete;
  };
  struct Started {
    address_v4 target;
    milliseconds timeout;
  };

  // The answer to the attempt-th probe (0-based) of `target`; silent by default.
  std::function<std::optional<service::ServiceRecord>(address_v4 target, int attempt)> answer =
      [](address_v4, int) { return std::nullopt; };
  // Which outstanding probe finishes next; the oldest by default.
  std::function<std::size_t(const std::vector<Pending>&)> pick = [](const auto&) {
    return std::size_t{0};
  };
  // Runs before each probe finishes, told how many have finished so far.
  std::function<void(std::size_t finished)> before_finish = [](std::size_t) {};

  // The devices at these addresses answer every probe; the rest stay silent.
  void answer_at(std::set<std::string> addresses) {
    answer = [addresses = std::move(addresses)](address_v4 target,
                                                int) -> std::optional<service::ServiceRecord> {
      if (addresses.contains(target.to_string())) return device_at(target);
      return std::nullopt;
    };
  }

  mdns::unicast::ProbeFunction probe() {
    return [this](address_v4 target, milliseconds timeout) {
      return fake_probe(this, target, timeout);
    };
  }

  const std::vector<Started>& started() const { return started_; }
  std::size_t outstanding() const { return pending_.size(); }
  std::size_t most_outstanding() const { return most_outstanding_; }
  std::size_t finished() const { return finished_; }

  std::vector<address_v4> started_targets(std::size_t from = 0) const {
    std::vector<address_v4> out;
    for (std::size_t i = from; i < started_.size(); ++i) out.push_back(started_[i].target);
    return out;
  }

  // Runs `task` on `context`, finishing probes one at a time until it returns.
  void drive(asio::io_context& context, asio::awaitable<void> task) {
    context.restart();  // an earlier drive may have let it run out of work
    auto work = asio::make_work_guard(context);
    bool returned = false;
    std::exception_ptr failure;
    asio::co_spawn(context, std::move(task), [&](std::exception_ptr e) {
      returned = true;
      failure = e;
    });
    context.poll();
    while (!returned) {
      ASSERT_FALSE(pending_.empty()) << "the sweep waits but no probe is outstanding";
      before_finish(finished_);
      const std::size_t index = pick(pending_);
      ASSERT_LT(index, pending_.size());
      Pending next = std::move(pending_[index]);
      pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(index));
      ++finished_;
      next.complete(answer(next.target, attempts_[next.target.to_uint()]++));
      context.poll();
    }
    if (failure) std::rethrow_exception(failure);
  }

  // Drops the probes a sweep abandoned (before their io_context goes).
  void forget_outstanding() { pending_.clear(); }

 private:
  static asio::awaitable<std::optional<service::ServiceRecord>> fake_probe(FakeNetwork* net,
                                                                           address_v4 target,
                                                                           milliseconds timeout) {
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable),
                                            void(std::optional<service::ServiceRecord>)>(
        [net, target, timeout](auto handler) {
          net->started_.push_back({target, timeout});
          net->pending_.push_back(
              {target, timeout,
               [h = std::move(handler)](std::optional<service::ServiceRecord> record) mutable {
                 auto executor = asio::get_associated_executor(h);
                 asio::post(executor, [h = std::move(h), r = std::move(record)]() mutable {
                   std::move(h)(std::move(r));
                 });
               }});
          net->most_outstanding_ = std::max(net->most_outstanding_, net->pending_.size());
        },
        asio::use_awaitable);
  }

  std::vector<Pending> pending_;
  std::vector<Started> started_;
  std::map<std::uint32_t, int> attempts_;
  std::size_t most_outstanding_ = 0;
  std::size_t finished_ = 0;
};

}  // namespace zf::test
