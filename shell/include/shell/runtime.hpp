#pragma once
// The shell's multi-threaded async runtime: one io_context run by a small
// pool of worker threads. Commands, the sweep and the mDNS event pump run here.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace shell {

class Runtime {
 public:
  // Throws std::system_error when a worker thread cannot be started. A name
  // (at most 15 bytes, as the system keeps it) labels the worker threads.
  explicit Runtime(unsigned threads, std::string name = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& context() { return context_; }

  // Starts a coroutine (an asio::awaitable<void>) as a detached task.
  template <class Awaitable>
  void spawn(Awaitable&& task) {
    asio::co_spawn(context_, std::forward<Awaitable>(task), asio::detached);
  }

  // Stops the pool and joins its threads; idempotent.
  void shutdown();

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> workers_;
};

// The shell's shared runtime, created on first use.
Runtime& runtime();

}  // namespace shell
