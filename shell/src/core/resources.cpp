/*
 * Hands out process-wide resource ids from one atomic counter, starting at one.
 */
#include "shell/resources.hpp"

#include <atomic>

namespace shell {

std::uint64_t next_resource_id() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

}  // namespace shell
