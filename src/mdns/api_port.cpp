#include "mdns/api_port.hpp"

namespace zf::mdns {

std::uint16_t parse_api_port(std::optional<std::string_view> value) {
  if (!value) return DEFAULT_API_PORT;
  std::string_view text = *value;
  if (text.starts_with('+')) text.remove_prefix(1);
  // Covers an empty value and a lone sign too.
  if (text.empty()) return DEFAULT_API_PORT;
  std::uint32_t port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return DEFAULT_API_PORT;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    if (port > 65535) return DEFAULT_API_PORT;
  }
  return static_cast<std::uint16_t>(port);
}

}  // namespace zf::mdns
