#pragma once
// The operating system's list of network adapters and their addresses.
#include <asio/ip/address.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace zf::platform {

// One unicast address of one adapter.
struct InterfaceEntry {
  std::string name;  // the adapter's name as the system shows it
  asio::ip::address address;
  std::uint32_t netmask = 0;  // IPv4 only, first octet most significant
  bool up = false;            // operationally up: IFF_UP and IFF_RUNNING
};

// Every IPv4 and IPv6 address of every adapter, in the system's order. The
// error is the system's message alone (strerror), without context.
Result<std::vector<InterfaceEntry>> enumerate_interfaces();

}  // namespace zf::platform
