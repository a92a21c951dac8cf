#pragma once
// Runs work on a short-lived thread with a large stack and waits for it.
#include <cstddef>
#include <functional>

#include "util/result.hpp"

namespace zf {

inline constexpr std::size_t kContextStackSize = std::size_t{8} << 20;

// Fails with "unable to create thread with 8MiB stack" when the thread
// can't be started; otherwise returns once `body` has run.
Status run_on_large_stack(std::function<void()> body);

}  // namespace zf
