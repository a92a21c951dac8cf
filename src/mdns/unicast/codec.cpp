/*
 * Encodes and decodes the unicast DNS-SD exchange for _vyr._tcp.local with ldns.
 * build_unicast_query assembles a one-question PTR packet and serialises it.
 * parse_unicast_response decodes a reply datagram and scans its answer section, then its
 * additional section, into Findings: a PTR owned by the service name gives the instance, an SRV
 * target gives the hostname, and TXT strings give attributes. The record then takes the datagram's
 * target address and the port from the api_port attribute. Every ldns object is held in an Owned
 * pointer, so each early return frees it.
 */
#include "mdns/unicast/codec.hpp"

// Without this first, ldns's common.h turns true and false into int macros
// under clang and libc++, which breaks the headers that follow.
#include <stdbool.h>

#include <ldns/ldns.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "mdns/api_port.hpp"
#include "util/text.hpp"

namespace zf::mdns::unicast {
namespace {

constexpr std::string_view kServiceName = "_vyr._tcp.local";
// Class IN with the mDNS unicast-response bit, so the responder answers us directly.
constexpr auto kQuestionClass = static_cast<ldns_rr_class>(LDNS_RR_CLASS_IN | 0x8000);

// Each overload calls the matching ldns free; the wire buffer from ldns_pkt2wire is released with
// free.
struct LdnsFree {
  void operator()(ldns_pkt* p) const { ldns_pkt_free(p); }
  void operator()(ldns_rr* r) const { ldns_rr_free(r); }
  void operator()(ldns_rdf* r) const { ldns_rdf_deep_free(r); }
  void operator()(std::uint8_t* b) const { std::free(b); }
};
template <class T>
using Owned = std::unique_ptr<T, LdnsFree>;

std::string_view ldns_error_text(ldns_status status) {
  const char* text = ldns_get_errorstr_by_id(status);
  return text != nullptr ? text : "unknown error";
}

using Bytes = std::span<const std::uint8_t>;

std::string_view as_text(Bytes s) {
  return {reinterpret_cast<const char*>(s.data()), s.size()};
}

Bytes rdf_bytes(const ldns_rdf* rdf) {
  return {ldns_rdf_data(rdf), ldns_rdf_size(rdf)};
}

// Labels joined by "." with no final dot and nothing escaped; ldns's own text
// form escapes dots and spaces inside labels, which would change instance names.
std::optional<std::string> name_text(const ldns_rdf* name) {
  // Anything other than a domain name yields nothing.
  if (name == nullptr || ldns_rdf_get_type(name) != LDNS_RDF_TYPE_DNAME) return std::nullopt;
  Bytes wire = rdf_bytes(name);
  std::string text;
  bool first = true;
  // Walks length-prefixed labels up to the zero root label; each length is clamped to the bytes
  // left, so a truncated label cannot read past the end. Wire 04 'h' 'o' 's' 't' 00 gives "host".
  while (!wire.empty() && wire[0] != 0) {
    const std::size_t len = std::min<std::size_t>(wire[0], wire.size() - 1);
    if (!first) text.push_back('.');
    first = false;
    text += lossy_utf8(as_text(wire.subspan(1, len)));
    wire = wire.subspan(len + 1);
  }
  return text;
}

// An index past the record's rdata count gives null, which name_text then rejects.
const ldns_rdf* rdata(const ldns_rr* rr, std::size_t index) {
  return index < ldns_rr_rd_count(rr) ? ldns_rr_rdf(rr, index) : nullptr;
}

bool owned_by_service(const ldns_rr* rr) {
  std::optional<std::string> owner = name_text(ldns_rr_owner(rr));
  if (!owner) return false;
  std::string_view text = *owner;
  while (text.ends_with('.')) text.remove_suffix(1);
  // Compared exactly, apart from trailing dots, so case must match.
  return text == kServiceName;
}

using TxtMap = std::unordered_map<std::string, std::string>;

// One TXT record's character-strings as attributes; a key's first string wins.
TxtMap txt_attributes(const ldns_rr* rr) {
  TxtMap attributes;
  for (std::size_t i = 0; i < ldns_rr_rd_count(rr); ++i) {
    const ldns_rdf* rdf = ldns_rr_rdf(rr, i);
    if (rdf == nullptr || ldns_rdf_get_type(rdf) != LDNS_RDF_TYPE_STR) continue;
    Bytes str = rdf_bytes(rdf);
    if (str.empty()) continue;
    // The first byte is the string's length, clamped to what is present.
    str = str.subspan(1, std::min<std::size_t>(str[0], str.size() - 1));
    const auto eq = std::ranges::find(str, std::uint8_t{'='});
    const Bytes key(str.begin(), eq);
    // A string without '=' gives an empty value.
    const Bytes value = eq == str.end() ? Bytes{} : Bytes(eq + 1, str.end());
    if (!is_valid_utf8(as_text(key))) continue;
    // try_emplace keeps a key's first string; a value that is not valid UTF-8 is stored as empty.
    // Keys keep their case, so only exactly "api_port" sets the port later on.
    attributes.try_emplace(std::string(as_text(key)), is_valid_utf8(as_text(value))
                                                          ? std::string(as_text(value))
                                                          : std::string());
  }
  return attributes;
}

struct Findings {
  std::optional<std::string> instance;
  std::string hostname;
  TxtMap txt;
};

void take_section(const ldns_rr_list* records, Findings& found) {
  for (std::size_t i = 0; i < ldns_rr_list_rr_count(records); ++i) {
    const ldns_rr* rr = ldns_rr_list_rr(records, i);
    switch (ldns_rr_get_type(rr)) {
      case LDNS_RR_TYPE_PTR:
        if (owned_by_service(rr)) {
          // A later service PTR replaces an earlier one; the answer section is read before the
          // additional one.
          if (auto target = name_text(rdata(rr, 0))) found.instance = std::move(*target);
        }
        break;
      case LDNS_RR_TYPE_SRV:
        // Rdata 3 is the SRV target, after priority, weight and port; the SRV's own port is not
        // used, and its owner is not checked.
        if (auto target = name_text(rdata(rr, 3))) found.hostname = std::move(*target);
        break;
      case LDNS_RR_TYPE_TXT:
        for (auto& [key, value] : txt_attributes(rr)) {
          // Across TXT records, a later record's value for a key overrides an earlier one.
          found.txt.insert_or_assign(key, std::move(value));
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace

Result<std::vector<std::uint8_t>> build_unicast_query(std::uint16_t id) {
  ldns_rdf* raw_name = nullptr;
  const ldns_status name_status = ldns_str2rdf_dname(&raw_name, std::string(kServiceName).c_str());
  Owned<ldns_rdf> name(raw_name);
  if (name_status != LDNS_STATUS_OK) {
    return fail(fmt::format("invalid service type: {}", ldns_error_text(name_status)));
  }

  const auto encode_error = [](ldns_status status) {
    return fail(fmt::format("failed to encode query: {}", ldns_error_text(status)));
  };
  Owned<ldns_pkt> packet(ldns_pkt_new());
  Owned<ldns_rr> question(ldns_rr_new());
  if (!packet || !question) return encode_error(LDNS_STATUS_MEM_ERR);
  // The question takes over the name, so the name is released from its Owned pointer.
  ldns_rr_set_owner(question.get(), name.release());
  ldns_rr_set_type(question.get(), LDNS_RR_TYPE_PTR);
  ldns_rr_set_class(question.get(), kQuestionClass);
  ldns_rr_set_question(question.get(), true);
  ldns_pkt_set_id(packet.get(), id);
  // If the push fails, `question` still owns the record and frees it.
  if (!ldns_pkt_push_rr(packet.get(), LDNS_SECTION_QUESTION, question.get())) {
    return encode_error(LDNS_STATUS_MEM_ERR);
  }
  question.release();  // the packet owns it now

  std::uint8_t* raw_wire = nullptr;
  std::size_t size = 0;
  const ldns_status wire_status = ldns_pkt2wire(&raw_wire, packet.get(), &size);
  Owned<std::uint8_t> wire(raw_wire);
  if (wire_status != LDNS_STATUS_OK) return encode_error(wire_status);
  // The ldns buffer is copied into the vector and freed when `wire` goes out of scope.
  return std::vector<std::uint8_t>(wire.get(), wire.get() + size);
}

std::optional<service::ServiceRecord> parse_unicast_response(std::span<const std::uint8_t> reply,
                                                             const asio::ip::address& target) {
  ldns_pkt* raw_packet = nullptr;
  const ldns_status status = ldns_wire2pkt(&raw_packet, reply.data(), reply.size());
  Owned<ldns_pkt> packet(raw_packet);
  if (status != LDNS_STATUS_OK || !packet) return std::nullopt;

  // The header is deliberately not checked: any message carrying our PTR counts.
  Findings found;
  take_section(ldns_pkt_answer(packet.get()), found);
  take_section(ldns_pkt_additional(packet.get()), found);
  // Without a PTR owned by the service there is no record, even if SRV or TXT records arrived.
  if (!found.instance) return std::nullopt;

  std::string id = *found.instance;
  // The id ends with a dot, like a browser's fullname; name_from_id gets the undotted instance.
  if (!id.ends_with('.')) id.push_back('.');
  service::ServiceRecord record(std::move(id), service::name_from_id(*found.instance),
                                std::string(service::kServiceType));
  record.hostname = std::move(found.hostname);
  // The only address is the one the probe targeted; address records in the reply are ignored.
  record.addresses = {target};
  const auto port = found.txt.find("api_port");
  // `port` points into found.txt, so the port must be parsed before the map is moved away below.
  record.port = parse_api_port(
      port == found.txt.end() ? std::nullopt : std::optional<std::string_view>(port->second));
  record.txt_records = std::move(found.txt);
  return record;
}

}  // namespace zf::mdns::unicast
