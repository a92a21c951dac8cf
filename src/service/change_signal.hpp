#pragma once
// Tells whoever waits on shared discovery state that it changed, so a watch
// can look at once instead of at its next tick. Thread-safe.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace zf::service {

class ChangeSignal {
 public:
  using Wake = std::function<void()>;

  // `wake` runs after every later change, on the changing thread, until the
  // returned token is dropped. It must be cheap and must not block.
  [[nodiscard]] std::shared_ptr<const Wake> subscribe(Wake wake) {
    auto token = std::make_shared<const Wake>(std::move(wake));
    std::lock_guard lock(mutex_);
    std::erase_if(wakes_, [](const auto& w) { return w.expired(); });
    wakes_.push_back(token);
    return token;
  }

  void notify() {
    std::vector<std::shared_ptr<const Wake>> live;
    {
      std::lock_guard lock(mutex_);
      if (wakes_.empty()) return;
      live.reserve(wakes_.size());
      for (const auto& w : wakes_)
        if (auto token = w.lock()) live.push_back(std::move(token));
    }
    // Outside the lock: a wake may take locks of its own.
    for (const auto& wake : live) (*wake)();
  }

 private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<const Wake>> wakes_;
};

}  // namespace zf::service
