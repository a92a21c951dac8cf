#pragma once
// The rule that turns the TXT value of `api_port` into a port number; both
// the mDNS and the unicast path apply it.
#include <cstdint>
#include <optional>
#include <string_view>

namespace zf::mdns {

inline constexpr std::uint16_t DEFAULT_API_PORT = 49502;

std::uint16_t parse_api_port(std::optional<std::string_view> value);

}  // namespace zf::mdns
