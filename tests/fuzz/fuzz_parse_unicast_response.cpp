// Reply datagrams come from anyone on the probed subnet; the parser must
// survive every byte string.
#include <asio/ip/address.hpp>
#include <cstddef>
#include <cstdint>
#include <span>

#include "mdns/unicast/codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const asio::ip::address target = asio::ip::make_address_v4("10.98.1.12");
  const auto record =
      zf::mdns::unicast::parse_unicast_response(std::span<const std::uint8_t>(data, size), target);
  if (record && record->addresses.size() != 1) __builtin_trap();
  return 0;
}
