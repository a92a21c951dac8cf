#pragma once
// One unicast DNS-SD exchange with one address: the query out, one reply in.
#include <asio/awaitable.hpp>
#include <asio/ip/address_v4.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "service/record.hpp"

namespace zf::mdns::unicast {

inline constexpr std::uint16_t MDNS_PORT = 5353;
inline constexpr std::size_t REPLY_BUFFER_SIZE = 4096;

// The device at `target`, or nothing. Every failure, the time-out included,
// means silence; nothing is logged. The time-out covers the receive only.
asio::awaitable<std::optional<service::ServiceRecord>> probe_address(
    asio::ip::address_v4 target, std::chrono::milliseconds timeout);

namespace detail {

// probe_address against another port, so a test can answer on loopback
// without taking the machine's mDNS port.
asio::awaitable<std::optional<service::ServiceRecord>> probe_address_at(
    asio::ip::address_v4 target, std::uint16_t port, std::chrono::milliseconds timeout);

// The query id: the clock's sub-second nanoseconds, low 16 bits; 0 before 1970.
std::uint16_t query_id(std::chrono::system_clock::time_point now);

}  // namespace detail

}  // namespace zf::mdns::unicast
