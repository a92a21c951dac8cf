/*
 * Tests parse_unicast_response, which turns one reply datagram plus the probed address into an
 * optional ServiceRecord. Inputs come from hex fixture files or from DnsMessage values built by
 * hand, and most cases go through the parse wrapper with kTarget. Together the cases fix the
 * rules. A PTR owned exactly by _vyr._tcp.local in answers or additional picks the instance, and
 * the last SRV target gives the hostname. TXT strings merge into attributes, with api_port feeding
 * the port, and the addresses hold only the probed target. Header and class bits play no part.
 */
#include <gtest/gtest.h>

#include <asio/ip/address.hpp>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "dns_message_builder.hpp"
#include "mdns/unicast/codec.hpp"

namespace zf::mdns::unicast {
namespace {

using test::DnsMessage;
using test::labels;
using TxtMap = std::unordered_map<std::string, std::string>;

// The probed address passed by default; device_reply's A record carries this same address.
const asio::ip::address kTarget = asio::ip::make_address("10.98.1.12");
const test::Labels kService = labels("_vyr._tcp.local");

// Prepends one label to the service name, so a label holding a dot stays a single label.
test::Labels instance(const std::string& label) {
  test::Labels name{label};
  name.insert(name.end(), kService.begin(), kService.end());
  return name;
}

// Keeps only hex digit characters, so spaces and line breaks vanish, then reads them in pairs and
// drops an odd last digit. A file that cannot be read gives an empty vector, which the fixture
// test rejects.
std::vector<std::uint8_t> read_hex_fixture(const std::string& file) {
  std::ifstream in(std::string(ZF_FIXTURES_DIR) + "/dns-sd-replies/" + file);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<std::uint8_t> bytes;
  std::string digits;
  for (char c : text.str()) {
    if (std::isxdigit(static_cast<unsigned char>(c))) digits.push_back(c);
  }
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Serialises the built message and parses it against the given target.
std::optional<service::ServiceRecord> parse(const DnsMessage& message,
                                            const asio::ip::address& target = kTarget) {
  return parse_unicast_response(message.bytes(), target);
}

// A complete reply as a device sends it: PTR, SRV, TXT and an address record.
DnsMessage device_reply(const std::string& label = "Lab Sensor") {
  DnsMessage m;
  // The PTR goes in answers, and SRV, TXT and A go in additional. api_port=8080 makes the parsed
  // port 8080 instead of 49502.
  m.answers = {test::ptr(kService, instance(label))};
  m.additional = {test::srv(instance(label), labels("host-7.local"), 80),
                  test::txt(instance(label), {"api_port=8080"}),
                  test::a(labels("host-7.local"), {10, 98, 1, 12})};
  return m;
}

// Each fixture is parsed against its own target address and must equal the expected record in
// full, TXT pairs included.
TEST(ParseUnicastResponse, RecordedRepliesGiveTheirDevices) {
  struct Fixture {
    const char* file;
    const char* target;
    service::ServiceRecord expected;
  };
  // The id is the label plus the service name with a final dot, the name is the bare label, and
  // the port is 8080 from api_port.
  auto record = [](const char* label, const char* host, const char* address, TxtMap txt) {
    service::ServiceRecord r(std::string(label) + "._vyr._tcp.local.", label, "_vyr._tcp.local.");
    r.hostname = host;
    r.addresses = {asio::ip::make_address(address)};
    r.port = 8080;
    r.txt_records = std::move(txt);
    return r;
  };
  const Fixture fixtures[] = {
      {"zeroconf-0.47.3.hex", "10.98.1.11",
       record("Lab Sensor", "lab-sensor.local", "10.98.1.11",
              {{"api_port", "8080"},
               {"device_id", "abc"},
               {"model", "X1"},
               {"lifecycle", "ready"},
               {"health", "healthy"},
               {"if0_ipv4", "10.98.1.11"},
               {"if0_mac", "02:00:00:00:01:11"}})},
      {"avahi-0.8.hex", "10.98.1.12",
       record("Bench Unit", "bench-unit.local", "10.98.1.12",
              {{"api_port", "8080"},
               {"device_id", "def"},
               {"model", "X2"},
               {"lifecycle", "ready"},
               {"health", "healthy"},
               {"if0_ipv4", "10.98.1.12"},
               {"if0_mac", "02:00:00:00:01:12"}})},
  };
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.file);
    const auto bytes = read_hex_fixture(f.file);
    ASSERT_FALSE(bytes.empty());
    const auto parsed = parse_unicast_response(bytes, asio::ip::make_address(f.target));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, f.expected);
  }
}

// The extra A and AAAA records for the host never appear. The parsed addresses are just the probed
// target, IPv4 or IPv6, even when no record carries that address.
TEST(ParseUnicastResponse, AddressesHoldOnlyTheProbedTarget) {
  DnsMessage m = device_reply();
  m.additional.push_back(test::a(labels("host-7.local"), {192, 0, 2, 7}));
  m.additional.push_back(
      test::aaaa(labels("host-7.local"), {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  for (const char* target : {"10.98.1.99", "2001:db8::5"}) {
    const auto address = asio::ip::make_address(target);
    const auto parsed = parse(m, address);
    ASSERT_TRUE(parsed) << target;
    EXPECT_EQ(parsed->addresses, std::vector<asio::ip::address>{address});
  }
}

// A PTR found only in additional still yields a record with defaults: port 49502, empty hostname
// and no TXT. The same PTR in authority is ignored, so nothing comes back even though SRV and TXT
// are present.
TEST(ParseUnicastResponse, PtrCountsInAnswersAndAdditionalButNotAuthority) {
  DnsMessage in_additional;
  in_additional.additional = {test::ptr(kService, instance("Only Extra"))};
  const auto parsed = parse(in_additional);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->id, "Only Extra._vyr._tcp.local.");
  EXPECT_EQ(parsed->name, "Only Extra");
  EXPECT_EQ(parsed->service_type, "_vyr._tcp.local.");
  EXPECT_EQ(parsed->port, 49502);
  EXPECT_EQ(parsed->hostname, "");
  EXPECT_TRUE(parsed->txt_records.empty());

  DnsMessage in_authority;
  in_authority.authority = {test::ptr(kService, instance("Hidden"))};
  in_authority.additional = {test::srv(instance("Hidden"), labels("h.local")),
                             test::txt(instance("Hidden"), {"api_port=1"})};
  EXPECT_FALSE(parse(in_authority));
}

// When two PTRs match, the later one wins, whether it sits in a later section or later in the same
// section.
TEST(ParseUnicastResponse, LaterMatchingPtrGivesTheInstance) {
  DnsMessage across;
  across.answers = {test::ptr(kService, instance("First"))};
  across.additional = {test::ptr(kService, instance("Second"))};
  DnsMessage within;
  within.answers = {test::ptr(kService, instance("First")),
                    test::ptr(kService, instance("Second"))};
  for (const auto* m : {&across, &within}) {
    const auto parsed = parse(*m);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->id, "Second._vyr._tcp.local.");
    EXPECT_EQ(parsed->name, "Second");
  }
}

// Matching is exact and case-sensitive. A different case, protocol, extra or missing label, or
// leading instance label each fails. A non-matching PTR placed after a good one must not replace
// it.
TEST(ParseUnicastResponse, PtrOwnerMustBeTheServiceNameExactly) {
  const char* others[] = {"_VYR._tcp.local", "_vyr._udp.local",   "_vyr._tcp.local.local",
                          "_vyr._tcp",       "x._vyr._tcp.local", ""};
  for (const char* owner : others) {
    SCOPED_TRACE(owner);
    DnsMessage alone;
    alone.answers = {test::ptr(labels(owner), instance("Dev"))};
    alone.additional = {test::srv(instance("Dev"), labels("h.local"))};
    EXPECT_FALSE(parse(alone));

    DnsMessage with_match;
    with_match.answers = {test::ptr(kService, instance("Good")),
                          test::ptr(labels(owner), instance("Bad"))};
    const auto parsed = parse(with_match);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->name, "Good");
  }
}

// The last label "local.." carries dots of its own yet still matches, so the comparison works on
// the dotted text with its trailing dots removed.
TEST(ParseUnicastResponse, TrailingDotsOfTheOwnerTextAreIgnored) {
  DnsMessage m;
  m.answers = {test::ptr({"_vyr", "_tcp", "local.."}, instance("Dev"))};
  const auto parsed = parse(m);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->name, "Dev");
}

// The id is the target labels joined with dots, made lossy UTF-8, with a final dot added unless
// one is already there: {} gives "." and {"ends", "with."} gives "ends.with.". The name is the id
// up to its first dot. Backslashes and quotes stay raw.
TEST(ParseUnicastResponse, InstanceNamesAreRawLabelText) {
  struct Case {
    test::Labels target;
    const char* id;
    const char* name;
  };
  const Case cases[] = {
      {instance("Lab Sensor"), "Lab Sensor._vyr._tcp.local.", "Lab Sensor"},
      // A dot inside a label is kept as it is, so the name ends there.
      {instance("Rack 2.Slot 4"), "Rack 2.Slot 4._vyr._tcp.local.", "Rack 2"},
      {instance("Caf\xC3\xA9 \\ \"x\""), "Caf\xC3\xA9 \\ \"x\"._vyr._tcp.local.",
       "Caf\xC3\xA9 \\ \"x\""},
      // Each ill-formed sequence becomes one replacement character.
      {instance("a\xFF"
                "b\xE2\x82"),
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD._vyr._tcp.local.",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
      {labels("plain"), "plain.", "plain"},
      {{"ends", "with."}, "ends.with.", "ends"},
      {{}, ".", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    DnsMessage m;
    m.answers = {test::ptr(kService, c.target)};
    const auto parsed = parse(m);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->id, c.id);
    EXPECT_EQ(parsed->name, c.name);
  }
}

// With no SRV the hostname is empty. Otherwise the last SRV in section order gives it, whatever
// its owner, with the target's final dot removed.
TEST(ParseUnicastResponse, HostnameIsTheLastSrvTargetWithoutFinalDot) {
  DnsMessage none;
  none.answers = {test::ptr(kService, instance("Dev"))};
  ASSERT_TRUE(parse(none));
  EXPECT_EQ(parse(none)->hostname, "");

  const auto one = parse(device_reply());
  ASSERT_TRUE(one);
  EXPECT_EQ(one->hostname, "host-7.local");

  // Owner names of SRV records play no part; the later one wins.
  DnsMessage two = device_reply();
  // One SRV is inserted before the device's own SRV and one is pushed after it, so the first and
  // last positions are both covered.
  two.answers.insert(two.answers.begin(), test::srv(labels("other.name"), labels("early.local")));
  two.additional.push_back(test::srv(labels("unrelated"), labels("late.local")));
  ASSERT_TRUE(parse(two));
  EXPECT_EQ(parse(two)->hostname, "late.local");
}

// Within one TXT record the first string for a key wins, and a later record overwrites earlier
// ones. Each string splits at its first equals sign, with no trimming or case folding. A string
// with no sign maps its whole text to an empty value.
TEST(ParseUnicastResponse, TxtAttributesFollowTheSplitAndPrecedenceRules) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::string_view>> records;
    TxtMap txt;
    std::uint16_t port;
  };
  // A key that is not valid UTF-8 drops its whole string, so it claims nothing. An invalid value
  // is kept as empty and still claims its key, which is why "k=later" loses. The port comes only
  // from the exact key api_port, so " 8080" or API_PORT gives 49502.
  const Case cases[] = {
      {"first string per record wins",
       {{"api_port=8080", "api_port=9090"}},
       {{"api_port", "8080"}},
       8080},
      {"later record replaces",
       {{"api_port=8080"}, {"api_port=9090"}},
       {{"api_port", "9090"}},
       9090},
      {"value not trimmed", {{"api_port= 8080"}}, {{"api_port", " 8080"}}, 49502},
      {"key case kept", {{"API_PORT=8080"}}, {{"API_PORT", "8080"}}, 49502},
      {"port 0 kept", {{"api_port=0"}}, {{"api_port", "0"}}, 0},
      {"no equals sign", {{"flag"}}, {{"flag", ""}}, 49502},
      {"empty string", {{""}}, {{"", ""}}, 49502},
      {"empty key", {{"=v"}}, {{"", "v"}}, 49502},
      {"split at first equals", {{"a=b=c"}}, {{"a", "b=c"}}, 49502},
      {"key with spaces kept", {{" api_port =1"}}, {{" api_port ", "1"}}, 49502},
      {"case-different keys are distinct",
       {{"Model=A", "model=B"}},
       {{"Model", "A"}, {"model", "B"}},
       49502},
      {"invalid key drops the string", {{"\xFFkey=1", "ok=2"}}, {{"ok", "2"}}, 49502},
      {"invalid value becomes empty", {{"k=\xC3", "k=later"}}, {{"k", ""}}, 49502},
      {"dropped string does not claim the key", {{"\xFF=1", "api_port=7"}}, {{"api_port", "7"}}, 7},
      {"keys merge across records",
       {{"a=1", "b=2"}, {"b=3", "c=4"}},
       {{"a", "1"}, {"b", "3"}, {"c", "4"}},
       49502},
      {"no TXT strings at all", {{}}, {}, 49502},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DnsMessage m;
    m.answers = {test::ptr(kService, instance("Dev"))};
    for (const auto& strings : c.records) {
      // The owner of a TXT record has no effect on the parse, so a fixed unrelated name is used.
      // The bytes are built the same way as test::txt.
      test::ResourceRecord rr{labels("whatever"), test::kTypeTxt, 1, {}};
      for (auto s : strings) {
        rr.rdata.push_back(static_cast<std::uint8_t>(s.size()));
        rr.rdata.insert(rr.rdata.end(), s.begin(), s.end());
      }
      m.additional.push_back(rr);
    }
    const auto parsed = parse(m);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->txt_records, c.txt);
    EXPECT_EQ(parsed->port, c.port);
  }
}

// The parsed record must equal the baseline whatever the id, response code, QR or TC flags, or the
// cache-flush bit on record classes.
TEST(ParseUnicastResponse, HeaderAndClassBitsAreNotLookedAt) {
  const auto baseline = parse(device_reply());
  ASSERT_TRUE(baseline);
  const auto with_header = [](std::uint16_t id, std::uint16_t flags) {
    return [=](DnsMessage& m) {
      m.id = id;
      m.flags = flags;
    };
  };
  struct Case {
    const char* what;
    std::function<void(DnsMessage&)> change;
  };
  const Case cases[] = {
      {"NXDOMAIN", with_header(0, 0x8403)},
      {"SERVFAIL", with_header(0, 0x8002)},
      {"QR clear", with_header(0, 0x0000)},
      {"other id", with_header(0x1234, 0x8400)},
      {"truncated bit", with_header(7, 0x8600)},
      {"cache-flush class",
       [](DnsMessage& m) {
         for (auto* section : {&m.answers, &m.additional}) {
           for (auto& rr : *section) rr.rr_class = 0x8001;
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DnsMessage m = device_reply();
    c.change(m);
    const auto parsed = parse(m);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, *baseline);
  }
}

// With no PTR there is no record, even when SRV, TXT and A are present. Every malformed input
// below must also give nothing, including a name made only of pointers to more pointers.
TEST(ParseUnicastResponse, NothingWithoutAMatchingPtrOrAParsableMessage) {
  DnsMessage no_ptr = device_reply();
  no_ptr.answers.clear();
  EXPECT_FALSE(parse(no_ptr));

  const auto good = device_reply().bytes();
  const std::vector<std::vector<std::uint8_t>> garbage = {
      {},
      {0x00},
      {0x12, 0x34, 0x84, 0x00, 0x00, 0x00, 0x00, 0x05},                          // header cut short
      {0x00, 0x00, 0x84, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00},  // missing answer
      {good.begin(), good.begin() + 40},
      std::vector<std::uint8_t>(600, 0xC0),
      std::vector<std::uint8_t>(4096, 0xFF),
  };
  for (const auto& bytes : garbage) {
    EXPECT_FALSE(parse_unicast_response(bytes, kTarget)) << bytes.size() << " bytes";
  }
}

TEST(ParseUnicastResponse, CompressedNamesAreFollowed) {
  // Answer PTR: owner at offset 12, target "Dev" + pointer to it.
  std::vector<std::uint8_t> bytes = {0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  test::put_name(bytes, kService);
  // After the owner come type 12, class 1, TTL 120 and rdlength 6. That length covers the length
  // byte 3, "Dev" and the two-byte pointer 0xC0 12.
  bytes.insert(bytes.end(), {0, 12, 0, 1, 0, 0, 0, 120, 0, 6, 3, 'D', 'e', 'v', 0xC0, 12});
  const auto parsed = parse_unicast_response(bytes, kTarget);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->id, "Dev._vyr._tcp.local.");
}

}  // namespace
}  // namespace zf::mdns::unicast
