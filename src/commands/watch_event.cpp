#include "commands/watch_event.hpp"

#include <fmt/format.h>

#include <unordered_set>

namespace zf::commands {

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

std::vector<WatchEvent> diff_services(SentRecords& sent, std::uint64_t generation,
                                      std::vector<service::ServiceRecord> visible) {
  std::vector<WatchEvent> events;
  std::unordered_set<std::string> seen;
  for (auto& record : visible) {
    seen.insert(record.id);
    auto it = sent.find(record.id);
    if (it != sent.end() && it->second == record) continue;
    sent.insert_or_assign(record.id, record);
    events.push_back(UpsertEvent{generation, std::move(record)});
  }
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

}  // namespace zf::commands
