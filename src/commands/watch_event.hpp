#pragma once
// The messages of the device watch stream, and how one tick's messages are
// worked out from what the watch already sent.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "service/record.hpp"
#include "service/registry.hpp"

namespace zf::commands {

struct UpsertEvent {
  std::uint64_t generation;
  service::ServiceRecord service;
};
struct RemovedEvent {
  std::uint64_t generation;
  std::string id;
};
struct HeartbeatEvent {
  std::uint64_t generation;
};
using WatchEvent = std::variant<UpsertEvent, RemovedEvent, HeartbeatEvent>;

// Compact JSON, keys in the order "type", "generation", then "service" or "id".
std::string watch_event_json(const WatchEvent& event);

// The records the watch last sent, by id; shared with the registry, so an
// unchanged record is recognised by its pointer without comparing fields.
using SentRecords = std::unordered_map<std::string, service::SharedRecord>;

// Upserts for new or changed visible records (in their order), then removals
// for sent ids no longer visible; updates `sent` to match. The visible ids
// are distinct, as a registry snapshot's are.
std::vector<WatchEvent> diff_shared_services(SentRecords& sent, std::uint64_t generation,
                                             const std::vector<service::SharedRecord>& visible);
// The same over records of one's own.
std::vector<WatchEvent> diff_services(SentRecords& sent, std::uint64_t generation,
                                      std::vector<service::ServiceRecord> visible);

}  // namespace zf::commands
