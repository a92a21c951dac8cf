/*
 * Walks the system's getifaddrs list once and turns each IPv4 or IPv6 entry into an
 * InterfaceEntry, skipping entries with no address or another family. A single unique_ptr frees
 * the list on every return.
 */
#include "platform/interfaces.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

namespace zf::platform {
namespace {

std::uint32_t ipv4_number(const sockaddr* address) {
  if (address == nullptr || address->sa_family != AF_INET) return 0;
  return ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
}

}  // namespace

Result<std::vector<InterfaceEntry>> enumerate_interfaces() {
  ifaddrs* list = nullptr;
  // errno is read right after the failing call, before anything else can overwrite it.
  if (getifaddrs(&list) != 0) return fail(std::generic_category().message(errno));
  const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);

  std::vector<InterfaceEntry> entries;
  for (const ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
    if (item->ifa_addr == nullptr) continue;
    InterfaceEntry entry;
    if (item->ifa_addr->sa_family == AF_INET) {
      entry.address = asio::ip::address_v4(ipv4_number(item->ifa_addr));
      entry.netmask = ipv4_number(item->ifa_netmask);
    } else if (item->ifa_addr->sa_family == AF_INET6) {
      asio::ip::address_v6::bytes_type bytes;
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(item->ifa_addr);
      // Copies only the 16 address bytes; sin6_scope_id is dropped, so link-local addresses lose
      // their zone.
      std::memcpy(bytes.data(), &in6->sin6_addr, bytes.size());
      entry.address = asio::ip::address_v6(bytes);
    } else {
      continue;  // link-layer and other families carry no IP address
    }
    entry.name = item->ifa_name != nullptr ? item->ifa_name : "";
    const unsigned flags = item->ifa_flags;
    entry.up = (flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0;
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace zf::platform
