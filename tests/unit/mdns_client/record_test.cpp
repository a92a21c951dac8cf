// From browse events to registry records: TXT rules, port rules, removal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mdns/api_port.hpp"
#include "mdns/client.hpp"
#include "support/log_capture.hpp"

namespace zf::mdns {
namespace {

using test::LogCapture;

// The SRV port of 80 differs from the api_port of 8080, so tests can tell which one the record
// uses. The address is on interface 3.
ResolvedService lab_sensor() {
  ResolvedService s;
  s.service_type = "_vyr._tcp.local.";
  s.fullname = "Lab Sensor._vyr._tcp.local.";
  s.host = "lab-sensor.local.";
  s.port = 80;
  s.addresses = {{asio::ip::make_address("10.98.1.11"), 3}};
  s.txt = {{"api_port", "8080"}, {"model", "X1"}};
  return s;
}

// The record's id is the full name and its name is the label without the type. Both addresses
// appear without scopes, and the TXT map keeps every valid entry.
TEST(RecordFromResolved, BuildsTheWholeRecord) {
  auto s = lab_sensor();
  s.addresses.push_back({asio::ip::make_address("fe80::1"), 3});
  auto record = record_from_resolved_service(s);
  ASSERT_TRUE(record) << record.error();

  service::ServiceRecord expected("Lab Sensor._vyr._tcp.local.", "Lab Sensor", "_vyr._tcp.local.");
  expected.hostname = "lab-sensor.local.";
  expected.addresses = {asio::ip::make_address("10.98.1.11"), asio::ip::make_address("fe80::1")};
  expected.port = 8080;
  expected.txt_records = {{"api_port", "8080"}, {"model", "X1"}};
  EXPECT_EQ(*record, expected);
}

TEST(RecordFromResolved, DropsScopesAndKeepsEveryMemberInOrder) {
  auto s = lab_sensor();
  auto scoped = asio::ip::make_address_v6("fe80::2");
  scoped.scope_id(7);
  s.addresses = {{scoped, 7},
                 {asio::ip::make_address("10.0.0.2"), 3},
                 {asio::ip::make_address("10.0.0.2"), 4}};
  auto record = record_from_resolved_service(s);
  ASSERT_TRUE(record);
  ASSERT_EQ(record->addresses.size(), 3u);
  EXPECT_EQ(record->addresses[0].to_v6().scope_id(), 0u);
  EXPECT_EQ(record->addresses[0], asio::ip::make_address("fe80::2"));
  EXPECT_EQ(record->addresses[1], asio::ip::make_address("10.0.0.2"));
  EXPECT_EQ(record->addresses[2], asio::ip::make_address("10.0.0.2"));
}

// Keys are trimmed and lowercased, and values are trimmed of Unicode white space. When two keys
// normalise alike, the later one wins (Model=A, model=B gives B). A missing value or a value that
// is not UTF-8 is stored as empty. Without api_port the port is DEFAULT_API_PORT.
TEST(RecordFromResolved, NormalisesKeysAndValues) {
  struct Case {
    std::vector<TxtEntry> txt;
    std::unordered_map<std::string, std::string> expected;
    std::uint16_t port;
  };
  const Case cases[] = {
      {{{" API_Port ", " 8080 "}}, {{"api_port", "8080"}}, 8080},
      {{{"api_port", "8080"}, {"Model", "A"}, {"model", "B"}},
       {{"api_port", "8080"}, {"model", "B"}},
       8080},
      // Unicode White_Space around a value: no-break space, ideographic space, tab.
      {{{"name", "\u00a0\u3000\t Kitchen \u2009"}}, {{"name", "Kitchen"}}, DEFAULT_API_PORT},
      // Inner white space stays.
      {{{"name", " a b "}}, {{"name", "a b"}}, DEFAULT_API_PORT},
      // No value, and a value that is not UTF-8: both empty.
      {{{"flag", std::nullopt}, {"raw", std::string("\xff\xfe", 2)}},
       {{"flag", ""}, {"raw", ""}},
       DEFAULT_API_PORT},
      // A key of spaces passes the check and is stored under the empty key.
      {{{"   ", "x"}}, {{"", "x"}}, DEFAULT_API_PORT},
      // Non-ASCII text in a value is kept.
      {{{"room", "Küche"}}, {{"room", "Küche"}}, DEFAULT_API_PORT},
  };
  for (const auto& c : cases) {
    auto s = lab_sensor();
    s.txt = c.txt;
    auto record = record_from_resolved_service(s);
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(record->txt_records, c.expected);
    EXPECT_EQ(record->port, c.port);
  }
}

// Each case adds one bad key to lab_sensor's two good ones. The record is still built with the two
// good entries, and exactly one Warn names the raw entry untrimmed: " v " keeps its spaces, and a
// missing value prints nothing after '='.
TEST(RecordFromResolved, SkipsInvalidKeysWithOneWarningEach) {
  const std::string long_key(256, 'k');
  struct Case {
    std::string key;
    std::optional<std::string> value;
    std::string warning;
  };
  const Case cases[] = {
      {"a\tb", " v ", "Invalid TXT record entry skipped: 'a\tb= v '"},
      {"caf\xc3\xa9", "1", "Invalid TXT record entry skipped: 'caf\xc3\xa9=1'"},
      {"del\x7f", "1", "Invalid TXT record entry skipped: 'del\x7f=1'"},
      {long_key, "1", "Invalid TXT record entry skipped: '" + long_key + "=1'"},
      {"", "orphan", "Invalid TXT record entry skipped: '=orphan'"},
      {"", std::nullopt, "Invalid TXT record entry skipped: '='"},
  };
  for (const auto& c : cases) {
    auto s = lab_sensor();
    s.txt.push_back({c.key, c.value});
    LogCapture logs;
    auto record = record_from_resolved_service(s);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->txt_records.size(), 2u) << c.warning;  // api_port, model
    auto warns = logs.at(log::Level::Warn);
    ASSERT_EQ(warns.size(), 1u) << c.warning;
    EXPECT_EQ(warns[0].message, c.warning);
    EXPECT_EQ(warns[0].target, kClientLogTarget);
  }
}

// The cases mark the edges: 1 to 255 bytes, space and '~' accepted, '=' rejected, and control
// bytes (0x1f, tab, 0x7f) and non-ASCII bytes rejected.
TEST(IsValidTxtKey, FollowsTheByteRules) {
  EXPECT_TRUE(is_valid_txt_key("api_port"));
  EXPECT_TRUE(is_valid_txt_key(" "));
  EXPECT_TRUE(is_valid_txt_key("~!"));
  EXPECT_TRUE(is_valid_txt_key(std::string(255, 'k')));
  EXPECT_FALSE(is_valid_txt_key(std::string(256, 'k')));
  EXPECT_FALSE(is_valid_txt_key(""));
  EXPECT_FALSE(is_valid_txt_key("a=b"));
  EXPECT_FALSE(is_valid_txt_key("a\tb"));
  EXPECT_FALSE(is_valid_txt_key("\x1f"));
  EXPECT_FALSE(is_valid_txt_key("\x7f"));
  EXPECT_FALSE(is_valid_txt_key("\xc3\xa9"));
}

// Only api_port sets the port. A leading '+' and leading zeros parse (0080 gives 80), while a
// value above 65535 or a missing value falls back to DEFAULT_API_PORT.
TEST(RecordFromResolved, PortComesFromApiPortOnly) {
  struct Case {
    std::vector<TxtEntry> txt;
    std::uint16_t port;
  };
  const Case cases[] = {
      {{}, DEFAULT_API_PORT},  // SRV port 80 plays no part
      {{{"api_port", "+8080"}}, 8080},
      {{{"api_port", "0080"}}, 80},
      {{{"api_port", "65536"}}, DEFAULT_API_PORT},
      {{{"api_port", std::nullopt}}, DEFAULT_API_PORT},
  };
  for (const auto& c : cases) {
    auto s = lab_sensor();
    s.txt = c.txt;
    auto record = record_from_resolved_service(s);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->port, c.port);
  }
}

// An api_port of 0 counts as unresolved in the same way as an empty address list, and the error
// names the label rather than the full name.
TEST(RecordFromResolved, IncompleteServicesAreRefused) {
  auto zero_port = lab_sensor();
  zero_port.txt = {{"api_port", "0"}};
  auto no_addresses = lab_sensor();
  no_addresses.addresses.clear();
  for (const auto& s : {zero_port, no_addresses}) {
    auto record = record_from_resolved_service(s);
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error(),
              "Service 'Lab Sensor' is not fully resolved (missing IP addresses or port)");
  }
}

// The LogCapture member lives for the whole test, so every line that handle_service_event logs is
// seen by the checks.
struct HandleEventTest : ::testing::Test {
  service::ServiceRegistry registry;
  LogCapture logs;
};

// Storing a valid resolution logs nothing at any level.
TEST_F(HandleEventTest, ResolvedServiceIsStoredSilently) {
  handle_service_event(ServiceResolved{lab_sensor()}, registry);
  auto records = *registry.snapshot();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], *record_from_resolved_service(lab_sensor()));
  EXPECT_TRUE(logs.lines().empty());
}

// The second resolution replaces the record outright: the model TXT entry from the first is gone,
// not merged.
TEST_F(HandleEventTest, ResolvedServiceReplacesTheRecordWhole) {
  handle_service_event(ServiceResolved{lab_sensor()}, registry);
  auto changed = lab_sensor();
  changed.txt = {{"api_port", "9000"}};
  changed.addresses = {{asio::ip::make_address("10.98.1.99"), 3}};
  handle_service_event(ServiceResolved{changed}, registry);
  auto records = *registry.snapshot();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], *record_from_resolved_service(changed));
}

// A conversion failure is logged once as an Error, with the handler's prefix ahead of the
// conversion message, and the registry stays empty.
TEST_F(HandleEventTest, ZeroApiPortIsNotStoredAndNamesTheLabel) {
  auto s = lab_sensor();
  s.txt = {{"api_port", "0"}};
  handle_service_event(ServiceResolved{s}, registry);
  EXPECT_TRUE(registry.snapshot()->empty());
  auto errors = logs.at(log::Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message,
            "Failed to resolve service: Service 'Lab Sensor' is not fully resolved (missing IP "
            "addresses or port)");
}

TEST_F(HandleEventTest, ServiceWithoutAddressesIsNotStored) {
  auto s = lab_sensor();
  s.addresses.clear();
  handle_service_event(ServiceResolved{s}, registry);
  EXPECT_TRUE(registry.snapshot()->empty());
  EXPECT_EQ(logs.at(log::Level::Error).size(), 1u);
}

// ServiceFound alone neither stores anything nor logs.
TEST_F(HandleEventTest, FoundChangesNothing) {
  handle_service_event(ServiceFound{"_vyr._tcp.local.", "Lab Sensor._vyr._tcp.local."}, registry);
  EXPECT_TRUE(registry.snapshot()->empty());
  EXPECT_TRUE(logs.lines().empty());
}

// Removing a name the registry lacks is silent and leaves the other record in place.
TEST_F(HandleEventTest, RemovingAnUnknownNameLogsNothing) {
  handle_service_event(ServiceResolved{lab_sensor()}, registry);
  handle_service_event(ServiceRemoved{"_vyr._tcp.local.", "Other._vyr._tcp.local."}, registry);
  EXPECT_EQ(registry.snapshot()->size(), 1u);
  EXPECT_TRUE(logs.lines().empty());
}

// The record is added with registry.add rather than through mDNS, yet an mDNS removal with the
// exact id still removes it. The lowercase id does not match, so the comparison is case-sensitive,
// and only a real removal logs an Info line.
TEST_F(HandleEventTest, RemovalMatchesIdsExactlyWhoeverAddedThem) {
  // As the unicast sweep would have added it.
  service::ServiceRecord swept("Far Sensor._vyr._tcp.local.", "Far Sensor", "_vyr._tcp.local.");
  swept.addresses = {asio::ip::make_address("10.98.5.7")};
  swept.port = 8080;
  ASSERT_TRUE(registry.add(swept));

  handle_service_event(ServiceRemoved{"_vyr._tcp.local.", "far sensor._vyr._tcp.local."}, registry);
  EXPECT_EQ(registry.snapshot()->size(), 1u);
  EXPECT_TRUE(logs.lines().empty());

  handle_service_event(ServiceRemoved{"_vyr._tcp.local.", "Far Sensor._vyr._tcp.local."}, registry);
  EXPECT_TRUE(registry.snapshot()->empty());
  auto infos = logs.at(log::Level::Info);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].message, "Service removed by mDNS: Far Sensor._vyr._tcp.local.");
  EXPECT_EQ(infos[0].target, kClientLogTarget);
}

// Search start and stop only log, each at Debug level, in the order they were handled.
TEST_F(HandleEventTest, SearchStartAndStopAreDebugLines) {
  handle_service_event(SearchStarted{"_vyr._tcp.local."}, registry);
  handle_service_event(SearchStopped{"_vyr._tcp.local."}, registry);
  auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, log::Level::Debug);
  EXPECT_EQ(lines[0].message, "Search started for: _vyr._tcp.local.");
  EXPECT_EQ(lines[1].level, log::Level::Debug);
  EXPECT_EQ(lines[1].message, "Search stopped for: _vyr._tcp.local.");
}

// poison makes every later lock of the registry fail. Both add and remove return normally and log
// one Error each, which wraps the registry's lock message.
TEST_F(HandleEventTest, RegistryFailuresAreLogged) {
  registry.poison();
  handle_service_event(ServiceResolved{lab_sensor()}, registry);
  handle_service_event(ServiceRemoved{"_vyr._tcp.local.", "Lab Sensor._vyr._tcp.local."}, registry);
  auto errors = logs.at(log::Level::Error);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].message,
            "Failed to add service to registry: Failed to acquire services lock: poisoned lock: "
            "another task failed inside");
  EXPECT_EQ(errors[1].message,
            "Failed to remove service from registry: Failed to acquire services lock: poisoned "
            "lock: another task failed inside");
}

}  // namespace
}  // namespace zf::mdns
