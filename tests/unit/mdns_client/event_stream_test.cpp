// The Avahi adapter's event stream: an instance's events fold into one, so a
// flood of announcements never pushes a removal out.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "mdns/client.hpp"
#include "platform/avahi_browser.hpp"
#include "support/log_capture.hpp"

namespace zf::platform::detail {
namespace {

using namespace std::chrono_literals;

// There is no api_port in the TXT, so records built from this event get DEFAULT_API_PORT. The
// address parameter lets two resolutions of the same instance be told apart.
mdns::ServiceResolved resolved(const std::string& label, const char* address = "10.0.0.5") {
  mdns::ResolvedService s;
  s.service_type = "_vyr._tcp.local.";
  s.fullname = label + "._vyr._tcp.local.";
  s.host = "host.local.";
  s.addresses = {{asio::ip::make_address(address), 2}};
  return {s};
}

mdns::ServiceRemoved removed(const std::string& label) {
  return {"_vyr._tcp.local.", label + "._vyr._tcp.local."};
}

// Reading with a zero timeout takes whatever is queued and stops at the first empty read, so it
// never blocks. Events posted later are not included.
std::vector<mdns::BrowseEvent> drain(const mdns::EventStream& events) {
  std::vector<mdns::BrowseEvent> out;
  while (auto e = events->recv_timeout(0ms)) out.push_back(std::move(*e));
  return out;
}

// After 6000 other resolutions, the removal of Real must still be queued. Real's own earlier
// resolution folds into that removal, so handling everything in order leaves exactly the 6000 junk
// records and no record named Real.
TEST(EventStream, ARemovalIsNeverLostBehindAFlood) {
  auto registry = std::make_shared<service::ServiceRegistry>();
  auto events = make_event_stream();
  // The pump lags: the real device is reported, then thousands of others,
  // then the device leaves, before anything is read.
  ASSERT_TRUE(post_event(events, resolved("Real")));
  for (int i = 0; i < 6000; ++i)
    ASSERT_TRUE(post_event(events, resolved("junk" + std::to_string(i))));
  ASSERT_TRUE(post_event(events, removed("Real")));

  test::LogCapture logs;
  for (auto& e : drain(events)) mdns::handle_service_event(std::move(e), *registry);
  auto records = *registry->snapshot();
  EXPECT_EQ(records.size(), 6000u);
  for (const auto& r : records) EXPECT_NE(r.name, "Real");
}

// Each case posts into a fresh stream. A later event for the same fullname replaces the queued one
// in its original slot; the one exception is a ServiceFound after a removal, which is dropped.
// Search events carry no instance, so both SearchStarted events stay, and removed(A) takes the
// slot of resolved(A) ahead of B. Comparison is by variant kind, plus addresses for resolutions.
TEST(EventStream, AnInstanceKeepsOneQueuedEventItsLatest) {
  struct Case {
    const char* what;
    std::vector<mdns::BrowseEvent> posted;
    std::vector<mdns::BrowseEvent> queued;
  };
  mdns::ServiceFound found_a{"_vyr._tcp.local.", "A._vyr._tcp.local."};
  mdns::SearchStarted started{"_vyr._tcp.local."};
  const Case cases[] = {
      {"found then resolved", {found_a, resolved("A")}, {resolved("A")}},
      {"resolved twice", {resolved("A"), resolved("A", "10.0.0.9")}, {resolved("A", "10.0.0.9")}},
      {"resolved then removed", {resolved("A"), removed("A")}, {removed("A")}},
      {"removed then found", {removed("A"), found_a}, {removed("A")}},
      {"removed then resolved", {removed("A"), resolved("A")}, {resolved("A")}},
      {"other instances and search texts stay apart",
       {started, resolved("A"), resolved("B"), started, removed("A")},
       {started, removed("A"), resolved("B"), started}},
  };
  for (const auto& c : cases) {
    auto events = make_event_stream();
    for (const auto& e : c.posted) post_event(events, e);
    auto got = drain(events);
    ASSERT_EQ(got.size(), c.queued.size()) << c.what;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].index(), c.queued[i].index()) << c.what << " #" << i;
      if (auto* r = std::get_if<mdns::ServiceResolved>(&got[i])) {
        EXPECT_EQ(r->service.addresses,
                  std::get<mdns::ServiceResolved>(c.queued[i]).service.addresses)
            << c.what;
      }
    }
  }
}

// Once an event has been read, a later event for the same instance is queued anew rather than
// folded into what was read.
TEST(EventStream, EventsAfterAReadAreNotFoldedIntoWhatWasRead) {
  auto events = make_event_stream();
  post_event(events, resolved("A"));
  ASSERT_TRUE(events->recv_timeout(0ms));
  post_event(events, removed("A"));
  auto got = drain(events);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<mdns::ServiceRemoved>(got[0]));
}

}  // namespace
}  // namespace zf::platform::detail
