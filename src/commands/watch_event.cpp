/*
 * Turns watch messages into compact JSON text, and works out one look's messages by comparing the
 * visible records with what the watch already sent. diff_shared_services does the matching by id:
 * the same pointer or an equal record counts as unchanged. diff_services first wraps plain records
 * in fresh shared pointers, so none of them can match a sent pointer and each one is compared
 * field by field. The sent map is updated in place, and it has to be kept between calls for
 * removals to be found.
 */
#include "commands/watch_event.hpp"

#include <fmt/format.h>

#include <string_view>
#include <unordered_set>

namespace zf::commands {

// Each object is assembled by hand: type and generation come first, then the record or the id is
// appended and the closing brace is added last. The final branch covers HeartbeatEvent, the
// variant's only other alternative.
std::string watch_event_json(const WatchEvent& event) {
  return std::visit(
      [](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, UpsertEvent>) {
          std::string out =
              fmt::format(R"({{"type":"upsert","generation":{},"service":)", e.generation);
          service::write_service_record_json(e.service, out);
          out += '}';
          return out;
        } else if constexpr (std::is_same_v<T, RemovedEvent>) {
          std::string out =
              fmt::format(R"({{"type":"removed","generation":{},"id":)", e.generation);
          service::append_json_string(e.id, out);
          out += '}';
          return out;
        } else {
          return fmt::format(R"({{"type":"heartbeat","generation":{}}})", e.generation);
        }
      },
      event);
}

std::vector<WatchEvent> diff_shared_services(SentRecords& sent, std::uint64_t generation,
                                             const std::vector<service::SharedRecord>& visible) {
  std::vector<WatchEvent> events;
  for (const auto& record : visible) {
    auto it = sent.find(record->id);
    // Comparing pointers is the cheap test and runs first. A different pointer to an equal record
    // still counts as unchanged and sends nothing.
    if (it != sent.end() && (it->second == record || *it->second == *record)) continue;
    events.push_back(UpsertEvent{generation, *record});
    // Storing the new pointer lets the next look match this record by pointer again.
    if (it != sent.end())
      it->second = record;
    else
      sent.emplace(record->id, record);
  }
  // Every visible id is in `sent` now; with distinct ids, equal sizes mean
  // nothing else is, and the common tick skips building the set.
  if (sent.size() == visible.size()) return events;
  std::unordered_set<std::string_view> seen;
  seen.reserve(visible.size());
  for (const auto& record : visible) seen.insert(record->id);
  // Removals come after all upserts and follow the map's iteration order, not the visible order.
  // erase returns the next element, so the loop goes on safely after removing one.
  for (auto it = sent.begin(); it != sent.end();) {
    if (seen.contains(it->first)) {
      ++it;
      continue;
    }
    events.push_back(RemovedEvent{generation, it->first});
    it = sent.erase(it);
  }
  return events;
}

std::vector<WatchEvent> diff_services(SentRecords& sent, std::uint64_t generation,
                                      std::vector<service::ServiceRecord> visible) {
  std::vector<service::SharedRecord> shared;
  shared.reserve(visible.size());
  for (auto& record : visible)
    shared.push_back(std::make_shared<const service::ServiceRecord>(std::move(record)));
  return diff_shared_services(sent, generation, shared);
}

}  // namespace zf::commands
