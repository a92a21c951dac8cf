// A device's TXT record comes from the network as it stands: any entries give
// a record whose keys and values are normalised, or no record, and every
// warning about them stays one log line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "logging.hpp"
#include "mdns/api_port.hpp"
#include "mdns/client.hpp"
#include "util/text.hpp"

namespace {

// Bytes as the Avahi adapter hands them over: each entry a length byte and
// that many bytes, the key up to the first '=' (as text), the raw rest as
// the value. The first byte says how many addresses the service has.
zf::mdns::ResolvedService service_of(std::string_view data) {
  zf::mdns::ResolvedService service;
  service.service_type = "_vyr._tcp.local.";
  service.fullname = "Fuzzed._vyr._tcp.local.";
  service.host = "fuzzed.local.";
  if (data.empty()) return service;
  const unsigned addresses = static_cast<unsigned char>(data.front()) % 3u;
  for (unsigned i = 0; i < addresses; ++i)
    service.addresses.push_back({asio::ip::make_address_v4(0x0a000001 + i), 2});
  data.remove_prefix(1);
  while (!data.empty()) {
    const std::size_t size =
        std::min<std::size_t>(static_cast<unsigned char>(data.front()), data.size() - 1);
    const std::string_view raw = data.substr(1, size);
    data.remove_prefix(1 + size);
    const auto eq = raw.find('=');
    zf::mdns::TxtEntry entry{zf::lossy_utf8(raw.substr(0, eq)), std::nullopt};
    if (eq != std::string_view::npos) entry.value = std::string(raw.substr(eq + 1));
    service.txt.push_back(std::move(entry));
  }
  return service;
}

void check_key(const std::string& key) {
  if (key.size() > zf::mdns::TXT_KEY_LIMIT) __builtin_trap();
  for (char c : key) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b > 0x7E || c == '=' || (c >= 'A' && c <= 'Z')) __builtin_trap();
  }
  if (zf::trim_unicode_white_space(key) != key) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Every warning as the log file would get it: one line, no control byte.
  static const bool sink = [] {
    zf::log::set_sink([](const zf::log::Event& event) {
      const std::string line = zf::logging::format_line(zf::logging::Time{}, event.level, 1,
                                                        event.target, event.message);
      for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        auto b = static_cast<unsigned char>(line[i]);
        if (b < 0x20 || b == 0x7F) __builtin_trap();
      }
      if (line.back() != '\n') __builtin_trap();
    });
    return true;
  }();
  (void)sink;

  const auto service = service_of(std::string_view(reinterpret_cast<const char*>(data), size));
  auto record = zf::mdns::record_from_resolved_service(service);
  if (!record) {
    if (record.error().find("'Fuzzed'") == std::string::npos) __builtin_trap();
    return 0;
  }
  if (record->addresses.empty() || record->port == 0) __builtin_trap();
  for (const auto& [key, value] : record->txt_records) {
    check_key(key);
    if (!zf::is_valid_utf8(value) || zf::trim_unicode_white_space(value) != value) __builtin_trap();
  }
  auto api_port = record->txt_records.find("api_port");
  const std::uint16_t port = zf::mdns::parse_api_port(
      api_port == record->txt_records.end() ? std::nullopt
                                            : std::optional<std::string_view>(api_port->second));
  if (port != record->port) __builtin_trap();
  return 0;
}
