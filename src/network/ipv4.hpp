#pragma once
// IPv4 addresses as unsigned 32-bit numbers, first octet most significant.
#include <cstdint>
#include <string>

namespace zf::network {

// Inclusive at both ends.
struct Ipv4Range {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool operator==(const Ipv4Range&) const = default;
};

// Dotted decimal without leading zeros.
std::string dotted(std::uint32_t address);

}  // namespace zf::network
