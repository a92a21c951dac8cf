/*
 * The ptr, srv, txt, a and aaaa helpers each build a ResourceRecord whose rdata is already in wire
 * form. DnsMessage::bytes writes a twelve-byte header, then those records in answer, authority and
 * additional order. Names are written as plain length-prefixed labels and are never compressed.
 * Length bytes come from a plain cast, so a label or TXT string over 255 bytes keeps only the low
 * byte of its size.
 */
#pragma once
// Builds DNS reply datagrams byte by byte, so tests can craft names and
// strings that a DNS library would refuse or escape.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace zf::test {

using Labels = std::vector<std::string>;

// "a.b.c" as the labels a, b and c; labels holding a dot need the vector form.
inline Labels labels(std::string_view dotted) {
  Labels out;
  while (!dotted.empty()) {
    // "a..b" gives an empty middle label. A trailing dot ends the loop before any empty label is
    // added, so "a.b." gives a and b, and "" gives no labels at all.
    const auto dot = dotted.find('.');
    out.emplace_back(dotted.substr(0, dot));
    if (dot == std::string_view::npos) break;
    dotted.remove_prefix(dot + 1);
  }
  return out;
}

enum : std::uint16_t { kTypeA = 1, kTypePtr = 12, kTypeTxt = 16, kTypeAaaa = 28, kTypeSrv = 33 };

struct ResourceRecord {
  Labels owner;
  std::uint16_t type = 0;
  // Class 1 is the Internet class; tests write 0x8001 here to set the mDNS cache-flush bit.
  std::uint16_t rr_class = 1;
  std::vector<std::uint8_t> rdata;
};

// Big-endian, as DNS requires: 0x1F90 is written as 0x1F, then 0x90.
inline void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// Each label becomes a length byte and its raw bytes, and a zero byte ends the name, so an empty
// vector writes only that zero (the root name). Dots and any other bytes inside a label are copied
// unchanged.
inline void put_name(std::vector<std::uint8_t>& out, const Labels& name) {
  for (const auto& label : name) {
    out.push_back(static_cast<std::uint8_t>(label.size()));
    out.insert(out.end(), label.begin(), label.end());
  }
  out.push_back(0);
}

inline ResourceRecord ptr(const Labels& owner, const Labels& target) {
  ResourceRecord rr{owner, kTypePtr, 1, {}};
  put_name(rr.rdata, target);
  return rr;
}

inline ResourceRecord srv(const Labels& owner, const Labels& target, std::uint16_t port = 80) {
  ResourceRecord rr{owner, kTypeSrv, 1, {}};
  // SRV rdata is priority, weight, port and target name; priority and weight are always zero here.
  put16(rr.rdata, 0);
  put16(rr.rdata, 0);
  put16(rr.rdata, port);
  put_name(rr.rdata, target);
  return rr;
}

inline ResourceRecord txt(const Labels& owner, std::initializer_list<std::string_view> strings) {
  ResourceRecord rr{owner, kTypeTxt, 1, {}};
  // Each string gets its own length byte, and an empty list leaves rdata empty.
  for (auto s : strings) {
    rr.rdata.push_back(static_cast<std::uint8_t>(s.size()));
    rr.rdata.insert(rr.rdata.end(), s.begin(), s.end());
  }
  return rr;
}

inline ResourceRecord a(const Labels& owner, std::array<std::uint8_t, 4> address) {
  return {owner, kTypeA, 1, {address.begin(), address.end()}};
}

inline ResourceRecord aaaa(const Labels& owner, std::array<std::uint8_t, 16> address) {
  return {owner, kTypeAaaa, 1, {address.begin(), address.end()}};
}

struct DnsMessage {
  std::uint16_t id = 0;
  std::uint16_t flags = 0x8400;  // response, authoritative
  std::vector<ResourceRecord> answers;
  std::vector<ResourceRecord> authority;
  std::vector<ResourceRecord> additional;

  // The question count is written as zero, so the first record starts at offset 12. Record counts
  // are cast to 16 bits.
  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> out;
    put16(out, id);
    put16(out, flags);
    put16(out, 0);
    put16(out, static_cast<std::uint16_t>(answers.size()));
    put16(out, static_cast<std::uint16_t>(authority.size()));
    put16(out, static_cast<std::uint16_t>(additional.size()));
    for (const auto* section : {&answers, &authority, &additional}) {
      for (const auto& rr : *section) {
        put_name(out, rr.owner);
        put16(out, rr.type);
        put16(out, rr.rr_class);
        // TTL of 120 seconds as four big-endian bytes.
        out.insert(out.end(), {0, 0, 0, 120});
        put16(out, static_cast<std::uint16_t>(rr.rdata.size()));
        out.insert(out.end(), rr.rdata.begin(), rr.rdata.end());
      }
    }
    return out;
  }
};

}  // namespace zf::test
