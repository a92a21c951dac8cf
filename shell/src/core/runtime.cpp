#include "shell/runtime.hpp"

#include <pthread.h>

#include <algorithm>

namespace shell {

Runtime::Runtime(unsigned threads, std::string name) : work_(asio::make_work_guard(context_)) {
  threads = std::max(1u, threads);
  workers_.reserve(threads);
  try {
    for (unsigned i = 0; i < threads; ++i) {
      workers_.emplace_back([this, name] {
        if (!name.empty()) ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
        context_.run();
      });
    }
  } catch (...) {
    // Joinable workers left behind would end the process in their destructor.
    shutdown();
    throw;
  }
}

Runtime::~Runtime() {
  shutdown();
}

void Runtime::shutdown() {
  work_.reset();
  context_.stop();
  for (auto& t : workers_)
    if (t.joinable()) t.join();
  workers_.clear();
}

Runtime& runtime() {
  // Blocking waits (a discovery stop holds a worker up to 2 s) must not starve
  // the rest, so keep at least four workers.
  static Runtime shared(std::max(4u, std::thread::hardware_concurrency()));
  return shared;
}

}  // namespace shell
