#pragma once
// A lock that remembers when a holder left it by an exception: from then on
// every attempt to take it fails, so callers never see half-changed state.
#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <utility>

#include "util/result.hpp"

namespace zf {

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

template <class T, class Mutex = std::mutex>
class Poisonable {
 public:
  // Exclusive access; an exception leaving the holder's scope poisons the lock.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          uncaught_(other.uncaught_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > uncaught_) owner_->poison();
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Poisonable;
    Guard(Poisonable* owner, std::unique_lock<Mutex> lock)
        : owner_(owner), lock_(std::move(lock)), uncaught_(std::uncaught_exceptions()) {}
    Poisonable* owner_;
    std::unique_lock<Mutex> lock_;
    int uncaught_;
  };

  // Shared access (for reader-writer mutexes); readers never poison.
  class ReadGuard {
   public:
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }

   private:
    friend class Poisonable;
    ReadGuard(const T* value, std::shared_lock<Mutex> lock)
        : value_(value), lock_(std::move(lock)) {}
    const T* value_;
    std::shared_lock<Mutex> lock_;
  };

  Poisonable() = default;
  explicit Poisonable(T value) : value_(std::move(value)) {}

  Result<Guard> lock() {
    std::unique_lock<Mutex> lock(mutex_);
    if (poisoned()) return fail(std::string(kPoisonedLock));
    return Guard(this, std::move(lock));
  }

  Result<ReadGuard> read() const requires requires(Mutex& m) { m.lock_shared(); }
  {
    std::shared_lock<Mutex> lock(mutex_);
    if (poisoned()) return fail(std::string(kPoisonedLock));
    return ReadGuard(&value_, std::move(lock));
  }

  bool poisoned() const { return poisoned_.load(); }
  void poison() { poisoned_.store(true); }

 private:
  mutable Mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

template <class T>
using PoisonableRw = Poisonable<T, std::shared_mutex>;

}  // namespace zf
