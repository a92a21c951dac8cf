// Start, stop and the event pump of MdnsClient against a fake browser.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <thread>

#include "fake_browser.hpp"
#include "mdns/client.hpp"
#include "support/log_capture.hpp"

namespace zf::mdns {
namespace {

using namespace std::chrono_literals;
using test::FakeBrowserWorld;
using test::LogCapture;
using test::ShutdownAnswer;

// Polls the predicate every 5 ms until it holds, returning true at once if it already does; once
// the limit passes it returns false, so an EXPECT_TRUE around it fails instead of the test
// hanging.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The service type matches the one the client browses, and the TXT api_port makes the record take
// port 8080; the SRV port of 80 plays no part.
ServiceResolved resolved(const std::string& label) {
  ResolvedService s;
  s.service_type = "_vyr._tcp.local.";
  s.fullname = label + "._vyr._tcp.local.";
  s.host = "host.local.";
  s.port = 80;
  s.addresses = {{asio::ip::make_address("10.0.0.5"), 2}};
  s.txt = {{"api_port", "8080"}};
  return {s};
}

// Counts the entries of one registry snapshot, so the count reflects a single moment even while
// the pump thread is writing.
std::size_t registry_size(const service::ServiceRegistry& r) {
  return r.snapshot()->size();
}

// Each test gets its own fake world, registry and client, wired through fake_factory so that every
// browser the client makes records into `world`. The client is a unique_ptr so that tests can
// reset it and check what its destruction does.
struct ClientTest : ::testing::Test {
  std::shared_ptr<FakeBrowserWorld> world = std::make_shared<FakeBrowserWorld>();
  service::SharedRegistry registry = std::make_shared<service::ServiceRegistry>();
  std::unique_ptr<MdnsClient> client =
      std::make_unique<MdnsClient>(registry, test::fake_factory(world));
};

// Creating the client does not create a browser: `created` only counts when start_discovery asks
// the factory.
TEST_F(ClientTest, NewClientIsIdle) {
  EXPECT_FALSE(client->running->load());
  EXPECT_EQ(client->daemon, nullptr);
  EXPECT_EQ(world->created, 0);
}

// The pump that moves stream events into the registry runs on another thread, so the registry is
// polled with `eventually` rather than checked right after send.
TEST_F(ClientTest, StartBrowsesTheServiceTypeAndFeedsTheRegistry) {
  ASSERT_TRUE(client->start_discovery());
  EXPECT_TRUE(client->running->load());
  EXPECT_NE(client->daemon, nullptr);
  ASSERT_EQ(world->browsed_types, std::vector<std::string>{"_vyr._tcp.local."});

  world->stream()->send(resolved("A"));
  EXPECT_TRUE(eventually([&] { return registry_size(*registry) == 1; }));
}

// The rejected start must not call the factory again (`created` stays 1) or replace the daemon
// pointer, and the first pump must keep feeding the registry afterwards.
TEST_F(ClientTest, SecondStartFailsAndTheFirstGoesOn) {
  ASSERT_TRUE(client->start_discovery());
  auto* first = client->daemon.get();

  auto second = client->start_discovery();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Discovery is already running");
  EXPECT_EQ(world->created, 1);
  EXPECT_EQ(client->daemon.get(), first);
  EXPECT_TRUE(client->running->load());

  world->stream()->send(resolved("A"));
  EXPECT_TRUE(eventually([&] { return registry_size(*registry) == 1; }));
}

// Stopping a client that never started returns an error without asking any browser to shut down.
TEST_F(ClientTest, StopWhenIdleFails) {
  auto stopped = client->stop_discovery();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "Discovery is not running");
  EXPECT_EQ(world->shutdown_requests, 0);
}

// Logs are captured before start, so a warning from either start or stop would fail the check.
// Each browse appends a stream to the world, so after the restart the second browser's stream is
// at index 1.
TEST_F(ClientTest, StopShutsTheBrowserDownAndStartWorksAgain) {
  LogCapture logs;
  ASSERT_TRUE(client->start_discovery());
  ASSERT_TRUE(client->stop_discovery());
  EXPECT_FALSE(client->running->load());
  EXPECT_EQ(client->daemon, nullptr);
  EXPECT_EQ(world->shutdown_requests, 1);
  EXPECT_EQ(world->dropped, 1);
  EXPECT_TRUE(logs.at(log::Level::Warn).empty());

  ASSERT_TRUE(client->start_discovery());
  EXPECT_EQ(world->created, 2);
  world->stream(1)->send(resolved("B"));
  EXPECT_TRUE(eventually([&] { return registry_size(*registry) == 1; }));
}

// Even when shutdown is refused, the client drops its browser (`dropped` is 1) and goes idle, so
// that a later start can create a fresh one.
TEST_F(ClientTest, RefusedShutdownFailsLeavesTheClientIdleAndStartWorksAgain) {
  world->shutdown_error = "bus gone";
  ASSERT_TRUE(client->start_discovery());
  auto stopped = client->stop_discovery();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "Failed to shut down mDNS browser: bus gone");
  EXPECT_FALSE(client->running->load());
  EXPECT_EQ(client->daemon, nullptr);
  EXPECT_EQ(world->dropped, 1);

  world->shutdown_error.reset();
  EXPECT_TRUE(client->start_discovery());
}

// With Never, the fake keeps the status stream open without sending, so stop waits the whole
// SHUTDOWN_WAIT and still succeeds. Logs are captured only after start, and `lines().size() == 1`
// checks that the timeout warning is the only line logged at any level.
TEST_F(ClientTest, UnansweredShutdownSucceedsAfterTheWaitWithOneWarning) {
  world->answer = ShutdownAnswer::Never;
  ASSERT_TRUE(client->start_discovery());
  LogCapture logs;
  auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(client->stop_discovery());
  EXPECT_GE(std::chrono::steady_clock::now() - begin, SHUTDOWN_WAIT);

  auto warns = logs.at(log::Level::Warn);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_TRUE(warns[0].message.ends_with("timed out waiting on a channel")) << warns[0].message;
  EXPECT_EQ(warns[0].target, kClientLogTarget);
  EXPECT_EQ(logs.lines().size(), 1u);
  EXPECT_FALSE(client->running->load());
  EXPECT_EQ(client->daemon, nullptr);
}

// A single client is started and stopped once per case. A Shutdown status is silent, a Running
// status warns, and a stream that is closed while empty warns with a timed-out message even though
// nothing waited.
TEST_F(ClientTest, ShutdownAnswersOtherThanShutdownWarnAndStillSucceed) {
  struct Case {
    ShutdownAnswer answer;
    const char* warning;  // nullptr: none
  };
  const Case cases[] = {
      {ShutdownAnswer::Shutdown, nullptr},
      {ShutdownAnswer::Running, "Unexpected daemon status on shutdown: Running"},
      {ShutdownAnswer::CloseStream,
       "Timed out waiting for mDNS browser shutdown: channel is empty and closed"},
  };
  for (const auto& c : cases) {
    world->answer = c.answer;
    ASSERT_TRUE(client->start_discovery());
    LogCapture logs;
    ASSERT_TRUE(client->stop_discovery());
    auto warns = logs.at(log::Level::Warn);
    if (c.warning == nullptr) {
      EXPECT_TRUE(warns.empty());
    } else {
      ASSERT_EQ(warns.size(), 1u);
      EXPECT_EQ(warns[0].message, c.warning);
    }
    EXPECT_FALSE(client->running->load());
  }
}

// The fake fails creation only when the client does not ask to wait for a daemon. This failure
// therefore also shows that start_discovery asks without NoDaemon::Wait, and that a failed create
// leaves no daemon and no running flag.
TEST_F(ClientTest, FailedCreateLeavesTheClientIdle) {
  world->create_error = "Daemon not running";
  auto started = client->start_discovery();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Failed to create mDNS browser: Daemon not running");
  EXPECT_FALSE(client->running->load());
  EXPECT_EQ(client->daemon, nullptr);
}

// A browser whose browse call fails is dropped without a shutdown request: `released_unasked` is 1
// and `shutdown_requests` is 0.
TEST_F(ClientTest, RefusedBrowseReleasesTheNewBrowserUnasked) {
  world->browse_error = "Invalid service type";
  auto started = client->start_discovery();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(),
            "Failed to browse for service type '_vyr._tcp.local.': Invalid service type");
  EXPECT_EQ(world->released_unasked, 1);
  EXPECT_EQ(world->shutdown_requests, 0);
  EXPECT_FALSE(client->running->load());
  EXPECT_EQ(client->daemon, nullptr);
}

// A use count of 2 means that only the world's copy and the local copy remain, so the pump has
// dropped its copy. The event sent afterwards then waits three poll intervals, and nothing may
// reach the registry.
TEST_F(ClientTest, StoppedPumpHandlesNoMoreEvents) {
  ASSERT_TRUE(client->start_discovery());
  auto events = world->stream();
  ASSERT_TRUE(client->stop_discovery());
  // The pump sees the cleared flag within one poll interval and lets go of
  // its stream.
  EXPECT_TRUE(eventually([&] { return events.use_count() == 2; }));  // world + here
  events->send(resolved("Late"));
  std::this_thread::sleep_for(3 * EVENT_POLL_INTERVAL);
  EXPECT_EQ(registry_size(*registry), 0u);
}

// Closing the stream ends the pump once it has handled what was already queued, but the client's
// running flag stays set, because the pump does not clear it.
TEST_F(ClientTest, ClosedEventStreamEndsThePumpButNotRunning) {
  ASSERT_TRUE(client->start_discovery());
  auto events = world->stream();
  events->send(resolved("A"));
  events->close();
  EXPECT_TRUE(eventually([&] { return events.use_count() == 2; }));
  EXPECT_EQ(registry_size(*registry), 1u);  // what was queued is still handled
  EXPECT_TRUE(client->running->load());
}

// A is resolved twice and then B is removed. B is unknown, so its removal changes nothing, and the
// record for A carries the second address without its interface number, which shows that the
// events were applied in the order they were sent.
TEST_F(ClientTest, EventsAreHandledInOrder) {
  ASSERT_TRUE(client->start_discovery());
  auto events = world->stream();
  auto first = resolved("A");
  auto second = resolved("A");
  second.service.addresses = {{asio::ip::make_address("10.0.0.9"), 2}};
  events->send(first);
  events->send(second);
  events->send(ServiceRemoved{"_vyr._tcp.local.", "B._vyr._tcp.local."});
  events->close();
  EXPECT_TRUE(eventually([&] { return events.use_count() == 2; }));
  auto records = *registry->snapshot();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].addresses,
            std::vector<asio::ip::address>{asio::ip::make_address("10.0.0.9")});
}

// The runtime stops while the pump waits for its next event (within one poll
// of a stop): the pump's coroutine, its stream and its registry reference are
// all released with the runtime.
TEST_F(ClientTest, APumpParkedWhenItsRuntimeStopsReleasesEverything) {
  // The pump is driven directly on its own io_context. run_for lets it park waiting for an event,
  // and destroying the io_context at the end of the block destroys the suspended coroutine. A use
  // count of 1 then means the coroutine frame held on to no copy of the flag or the registry.
  auto running = std::make_shared<std::atomic<bool>>(true);
  auto own = std::make_shared<service::ServiceRegistry>();
  std::weak_ptr<Stream<BrowseEvent>> stream;
  {
    asio::io_context io;
    auto events = make_stream<BrowseEvent>();
    stream = events;
    asio::co_spawn(io, pump_service_events(running, std::move(events), own), asio::detached);
    io.run_for(20ms);
    running->store(false);
    io.stop();
  }
  EXPECT_TRUE(stream.expired());
  EXPECT_EQ(own.use_count(), 1);
  EXPECT_EQ(running.use_count(), 1);
}

// The flag is copied out before the reset so that it can still be read afterwards. Destruction
// must request a shutdown (so `released_unasked` stays 0) and clear the flag.
TEST_F(ClientTest, DroppingARunningClientStopsItFirst) {
  ASSERT_TRUE(client->start_discovery());
  auto flag = client->running;
  client.reset();
  EXPECT_EQ(world->shutdown_requests, 1);
  EXPECT_EQ(world->released_unasked, 0);
  EXPECT_EQ(world->dropped, 1);
  EXPECT_FALSE(flag->load());
}

// After an explicit stop, the destructor requests nothing more: `shutdown_requests` stays at 1.
TEST_F(ClientTest, DroppingAnIdleClientAsksNothing) {
  ASSERT_TRUE(client->start_discovery());
  ASSERT_TRUE(client->stop_discovery());
  client.reset();
  EXPECT_EQ(world->shutdown_requests, 1);
  EXPECT_EQ(world->dropped, 1);
}

}  // namespace
}  // namespace zf::mdns
