/*
 * Renders service records as compact JSON by hand. append_json_string escapes text. append_address
 * writes IPv4 through asio and IPv6 through its own group compression. write_service_record_json
 * joins the fields in a fixed key order. name_from_id and the constructor are small helpers for
 * building records.
 */
#include "service/record.hpp"

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <utility>

namespace zf::service {
namespace {

// Written by hand: inet_ntop prints some IPv4-compatible forms dotted.
void append_ipv6(const asio::ip::address_v6& address, std::string& out) {
  const auto bytes = address.to_bytes();
  // The prefix is written literally and only the embedded IPv4 part is dotted.
  if (address.is_v4_mapped()) {
    out += "::ffff:" + asio::ip::make_address_v4(asio::ip::v4_mapped, address).to_string();
    return;
  }
  std::array<unsigned, 8> groups{};
  for (std::size_t i = 0; i < groups.size(); ++i) {
    // Each group is two bytes, big-endian.
    groups[i] = (unsigned{bytes[2 * i]} << 8) | bytes[2 * i + 1];
  }
  // Longest run of at least two zero groups; the first one wins a tie.
  std::size_t best_start = groups.size();
  // Starting at 1 means a lone zero group is never compressed. A best_start of 8 means no run
  // qualified.
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < groups.size();) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < groups.size() && groups[j] == 0) ++j;
    // Strict comparison keeps the first of equally long runs.
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (i == best_start) {
      out += "::";
      // Skips the rest of the run; the loop's ++i then lands just after it.
      i += best_length - 1;
      continue;
    }
    // No colon goes before the group right after "::", which already separates. For example,
    // groups 2001,db8,0,0,0,0,0,1 give "2001:db8::1", and all zeros give "::".
    if (i != 0 && i != best_start + best_length) out += ':';
    // Lowercase hex without leading zeros.
    fmt::format_to(std::back_inserter(out), "{:x}", groups[i]);
  }
}

void append_address(const asio::ip::address& address, std::string& out) {
  if (address.is_v4()) {
    out += address.to_v4().to_string();
  } else {
    append_ipv6(address.to_v6(), out);
  }
}

}  // namespace

ServiceRecord::ServiceRecord(std::string id, std::string name, std::string service_type)
    : id(std::move(id)), name(std::move(name)), service_type(std::move(service_type)) {}

std::string name_from_id(std::string_view id) {
  // With no dot, find returns npos and the whole id is kept. For example, "abc.local" gives "abc".
  return std::string(id.substr(0, id.find('.')));
}

void append_json_string(std::string_view text, std::string& out) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

std::string address_text(const asio::ip::address& address) {
  std::string text;
  append_address(address, text);
  return text;
}

void write_service_record_json(const ServiceRecord& record, std::string& out) {
  out += "{\"id\":";
  append_json_string(record.id, out);
  out += ",\"name\":";
  append_json_string(record.name, out);
  out += ",\"service_type\":";
  append_json_string(record.service_type, out);
  out += ",\"hostname\":";
  append_json_string(record.hostname, out);
  out += ",\"addresses\":[";
  for (std::size_t i = 0; i < record.addresses.size(); ++i) {
    if (i != 0) out += ',';
    out += '"';
    append_address(record.addresses[i], out);
    out += '"';
  }
  // "{{" is fmt's escape for a single brace that opens the txt object.
  fmt::format_to(std::back_inserter(out), "],\"port\":{},\"txt_records\":{{", record.port);
  bool first = true;
  // Pairs come out in the map's iteration order, which is unspecified.
  for (const auto& [key, value] : record.txt_records) {
    if (!first) out += ',';
    first = false;
    append_json_string(key, out);
    out += ':';
    append_json_string(value, out);
  }
  // A plain string, so both braces are literal: one closes the txt object and one closes the
  // record.
  out += "}}";
}

}  // namespace zf::service
