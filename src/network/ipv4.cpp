/*
 * Formats a 32-bit address as four decimal octets, most significant first.
 */
#include "network/ipv4.hpp"

#include <fmt/format.h>

namespace zf::network {

std::string dotted(std::uint32_t address) {
  return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                     address & 0xFF);
}

}  // namespace zf::network
