#pragma once
// One discovered device, as every producer hands it to the registry.
#include <asio/ip/address.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zf::service {

// The one service type browsed and probed, final dot included.
inline constexpr std::string_view kServiceType = "_vyr._tcp.local.";

struct ServiceRecord {
  ServiceRecord() = default;
  // hostname, addresses, port and txt_records start empty / 0.
  ServiceRecord(std::string id, std::string name, std::string service_type);

  std::string id;
  std::string name;
  std::string service_type;
  std::string hostname;
  std::vector<asio::ip::address> addresses;  // never with a scope id
  std::uint16_t port = 0;
  std::unordered_map<std::string, std::string> txt_records;

  bool operator==(const ServiceRecord&) const = default;
};

// The id up to its first dot; the whole id when it has none.
std::string name_from_id(std::string_view id);

// Appends the record's compact JSON object to `out`.
void write_service_record_json(const ServiceRecord& record, std::string& out);

// Appends `text` as a quoted JSON string (RFC 8259 escapes, UTF-8 unchanged).
void append_json_string(std::string_view text, std::string& out);

// Dotted IPv4, or RFC 5952 IPv6 (::ffff:a.b.c.d when IPv4-mapped); never a zone.
std::string address_text(const asio::ip::address& address);

}  // namespace zf::service
