#pragma once
// The unicast DNS-SD question and the reading of its reply.
#include <asio/ip/address.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "service/record.hpp"
#include "util/result.hpp"

namespace zf::mdns::unicast {

// The 33-byte PTR question for _vyr._tcp.local with the unicast-response bit.
Result<std::vector<std::uint8_t>> build_unicast_query(std::uint16_t id);

// The device a reply datagram describes, or nothing.
std::optional<service::ServiceRecord> parse_unicast_response(std::span<const std::uint8_t> reply,
                                                             const asio::ip::address& target);

}  // namespace zf::mdns::unicast
