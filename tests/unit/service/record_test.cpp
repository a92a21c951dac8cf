/*
 * Tests for the service record type and its helpers: cutting a name from an id, the compact JSON
 * writer and its string escaping, address text, and field-by-field equality. The exact-string
 * checks fix the key order and the lack of whitespace, and show that the writer appends to output
 * that is already there. Where TXT order is not fixed, the output is parsed with nlohmann instead
 * of compared as text.
 */
#include "service/record.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <utility>

namespace zf::service {
namespace {

// Every field holds a non-default value, with one IPv4 and one IPv6 address, so a change to any
// single field shows up in equality and JSON tests.
ServiceRecord sample() {
  ServiceRecord record("Vyr-1._vyr._tcp.local.", "Vyr-1", std::string(kServiceType));
  record.hostname = "vyr-1.local.";
  record.addresses = {asio::ip::make_address("192.168.1.20"), asio::ip::make_address("fd00::2")};
  record.port = 49502;
  record.txt_records = {{"version", "1.2.3"}, {"model", "V1"}};
  return record;
}

// The name is everything before the first dot. An id without a dot comes back whole, a leading dot
// gives an empty name, and Kitchen.left keeps only Kitchen.
TEST(NameFromId, CutsAtTheFirstDot) {
  struct Case {
    std::string_view id;
    std::string_view name;
  };
  const Case cases[] = {
      {"Vyr-1._vyr._tcp.local.", "Vyr-1"},
      {"no-dot-at-all", "no-dot-at-all"},
      {"._vyr._tcp.local.", ""},
      {"Kitchen.left._vyr._tcp.local.", "Kitchen"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(name_from_id(c.id), c.name) << c.id;
}

// Only id, name and type come from the constructor. For the rest, the writer emits an empty
// hostname, an empty address array, port 0 and an empty TXT object.
TEST(ServiceRecord, ConstructorLeavesTheOtherFieldsEmpty) {
  const ServiceRecord record("a._vyr._tcp.local.", "a", std::string(kServiceType));
  std::string out;
  write_service_record_json(record, out);
  EXPECT_EQ(out, R"({"id":"a._vyr._tcp.local.","name":"a","service_type":"_vyr._tcp.local.",)"
                 R"("hostname":"","addresses":[],"port":0,"txt_records":{}})");
}

// A single TXT entry keeps the output deterministic, since several entries in an unordered map
// have no fixed order. The prefix shows that the writer appends rather than overwrites, and 49502
// is a number under port but a string under txt_records.
TEST(ServiceRecord, JsonHasTheSevenKeysInOrder) {
  auto record = sample();
  record.txt_records = {{"api_port", "49502"}};
  std::string out = "prefix:";
  write_service_record_json(record, out);
  EXPECT_EQ(out, R"(prefix:{"id":"Vyr-1._vyr._tcp.local.","name":"Vyr-1",)"
                 R"("service_type":"_vyr._tcp.local.","hostname":"vyr-1.local.",)"
                 R"("addresses":["192.168.1.20","fd00::2"],"port":49502,)"
                 R"("txt_records":{"api_port":"49502"}})");
}

// The output is parsed rather than compared as text because the two TXT entries can appear in
// either order. 65535 is the top of the 16-bit port range and must come back unchanged.
TEST(ServiceRecord, JsonWritesEveryTxtEntry) {
  auto record = sample();
  record.port = 65535;
  std::string out;
  write_service_record_json(record, out);
  const auto parsed = nlohmann::json::parse(out);
  EXPECT_EQ(parsed["port"], 65535);
  EXPECT_EQ(parsed["txt_records"], (nlohmann::json{{"version", "1.2.3"}, {"model", "V1"}}));
}

TEST(JsonString, EscapesExactlyWhatJsonRequires) {
  struct Case {
    std::string_view text;
    std::string_view json;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir", R"("C:\\dir")"},
      {"a/b", R"("a/b")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"\x01", R"("\u0001")"},
      {"\x1f", R"("\u001f")"},
      {"\x0b", R"("\u000b")"},
      {std::string_view("nul:\0:", 6), R"("nul:\u0000:")"},
      {"\x7f", "\"\x7f\""},
      {"Zürich 東京", R"("Zürich 東京")"},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_string(c.text, out);
    EXPECT_EQ(out, c.json);
  }
}

// Checks both the exact escaped text and that a parser reads the key and value back to the
// original bytes.
TEST(ServiceRecord, TxtKeysAndValuesAreEscaped) {
  auto record = sample();
  record.txt_records = {{"k\"ey", "tab\there\\ \x02"}};
  std::string out;
  write_service_record_json(record, out);
  EXPECT_NE(out.find(R"("txt_records":{"k\"ey":"tab\there\\ \u0002"}})"), std::string::npos) << out;
  EXPECT_EQ(nlohmann::json::parse(out)["txt_records"]["k\"ey"], "tab\there\\ \x02");
}

TEST(AddressText, FollowsRfc5952) {
  struct Case {
    std::string_view address;
    std::string_view text;
  };
  const Case cases[] = {
      {"0.0.0.0", "0.0.0.0"},
      {"10.0.1.2", "10.0.1.2"},
      {"255.255.255.255", "255.255.255.255"},
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"fe80::1", "fe80::1"},
      {"2001:0DB8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
      {"0:1:0:0:0:0:0:0", "0:1::"},
      {"1:2:3:4:5:6:7:0", "1:2:3:4:5:6:7:0"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
      {"0abc:00de:000f:1000::", "abc:de:f:1000::"},
      {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
      {"::ffff:0.0.0.0", "::ffff:0.0.0.0"},
      {"::1.2.3.4", "::102:304"},
      {"::ffff:0:1.2.3.4", "::ffff:0:102:304"},
      {"64:ff9b::1.2.3.4", "64:ff9b::102:304"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(address_text(asio::ip::make_address(c.address)), c.text) << c.address;
  }
}

// A scope id set on a link-local address adds no % suffix to the text.
TEST(AddressText, NeverWritesAZone) {
  auto link_local = asio::ip::make_address_v6("fe80::1");
  link_local.scope_id(7);
  EXPECT_EQ(address_text(link_local), "fe80::1");
}

// Each lambda alters one field of a copy of base, so all seven fields must take part in equality.
TEST(ServiceRecord, EqualityComparesAllFields) {
  const auto base = sample();
  EXPECT_EQ(base, sample());

  const auto change = [&](auto mutate) {
    auto copy = base;
    mutate(copy);
    return copy;
  };
  EXPECT_NE(base, change([](ServiceRecord& r) { r.id += "x"; }));
  EXPECT_NE(base, change([](ServiceRecord& r) { r.name += "x"; }));
  EXPECT_NE(base, change([](ServiceRecord& r) { r.service_type += "x"; }));
  EXPECT_NE(base, change([](ServiceRecord& r) { r.hostname.clear(); }));
  EXPECT_NE(base, change([](ServiceRecord& r) { r.addresses.pop_back(); }));
  EXPECT_NE(base, change([](ServiceRecord& r) { r.port = 1; }));
  EXPECT_NE(base, change([](ServiceRecord& r) { r.txt_records["model"] = "V2"; }));
  EXPECT_NE(base, change([](ServiceRecord& r) { r.txt_records["extra"] = ""; }));
}

TEST(ServiceRecord, AddressesCompareInOrderAndByFamily) {
  auto a = sample();
  auto b = sample();
  std::swap(b.addresses[0], b.addresses[1]);
  EXPECT_NE(a, b);

  a.addresses = {asio::ip::make_address("1.2.3.4")};
  b.addresses = {asio::ip::make_address("::ffff:1.2.3.4")};
  EXPECT_NE(a, b);
}

// The same 20 entries, inserted in opposite orders into maps with different bucket counts, must
// still compare equal.
TEST(ServiceRecord, TxtMapsCompareWhateverTheirOrder) {
  auto a = sample();
  auto b = sample();
  a.txt_records.clear();
  b.txt_records.clear();
  b.txt_records.reserve(64);  // other bucket count, so other iteration order
  for (int i = 0; i < 20; ++i) a.txt_records[std::to_string(i)] = std::to_string(i * i);
  for (int i = 19; i >= 0; --i) b.txt_records[std::to_string(i)] = std::to_string(i * i);
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace zf::service
