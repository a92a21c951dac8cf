// The real probe against a responder on loopback, on a port of its own (never
// the machine's mDNS port).
#include "mdns/unicast/probe.hpp"

#include <gtest/gtest.h>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "mdns/unicast/codec.hpp"

namespace zf::mdns::unicast {
namespace {

using asio::ip::udp;
using Bytes = std::vector<std::uint8_t>;

// Reads the first whitespace-delimited token of the file and turns each pair of hex digits into
// one byte. The loop needs i + 1 < size, so an odd trailing digit is dropped, and a missing file
// yields no bytes.
Bytes recorded_reply() {
  std::ifstream in(std::string(ZF_FIXTURES_DIR) + "/dns-sd-replies/zeroconf-0.47.3.hex");
  std::string hex;
  in >> hex;
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

const asio::ip::address_v4 kLoopback = asio::ip::address_v4::loopback();

// Answers the first query on its socket through `reply`, which gets the
// socket, the query and where it came from.
class Responder {
 public:
  using Reply = std::function<void(udp::socket&, const Bytes& query, const udp::endpoint& from)>;

  // Binding to port 0 lets the system pick a free loopback port. serve is spawned at once but only
  // runs when the test runs the context.
  Responder(asio::io_context& context, Reply reply)
      : socket_(context, udp::endpoint(kLoopback, 0)), reply_(std::move(reply)) {
    asio::co_spawn(context, serve(), asio::detached);
  }
  std::uint16_t port() const { return socket_.local_endpoint().port(); }
  const Bytes& query() const { return query_; }
  void close() { socket_.close(); }

 private:
  // Takes exactly one datagram of up to 1024 bytes. A failed receive, as when close() cancels it,
  // returns without calling reply, so any later query goes unanswered.
  asio::awaitable<void> serve() {
    Bytes buffer(1024);
    udp::endpoint from;
    asio::error_code ec;
    const std::size_t n = co_await socket_.async_receive_from(
        asio::buffer(buffer), from, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    // query_ is filled before reply runs, so a test can inspect the query even when its reply
    // sends nothing.
    query_.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    reply_(socket_, query_, from);
  }

  udp::socket socket_;
  Reply reply_;
  Bytes query_;
};

class Probe : public ::testing::Test {
 protected:
  // Runs one probe of loopback at port, with the context running for at most 20 seconds. returned
  // shows the completion ran within that bound; the exception pointer is ignored.
  std::optional<service::ServiceRecord> probe(std::uint16_t port,
                                              std::chrono::milliseconds timeout) {
    std::optional<service::ServiceRecord> result;
    bool returned = false;
    asio::co_spawn(context, detail::probe_address_at(kLoopback, port, timeout),
                   [&](std::exception_ptr, std::optional<service::ServiceRecord> r) {
                     result = std::move(r);
                     returned = true;
                   });
    context.run_for(std::chrono::seconds(20));
    EXPECT_TRUE(returned);
    return result;
  }

  asio::io_context context;
};

TEST_F(Probe, SendsTheQueryAndReadsTheReply) {
  const Bytes reply = recorded_reply();
  Responder responder(context, [&](udp::socket& s, const Bytes&, const udp::endpoint& from) {
    s.send_to(asio::buffer(reply), from);
  });
  const auto record = probe(responder.port(), std::chrono::seconds(5));

  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->id, "Lab Sensor._vyr._tcp.local.");
  EXPECT_EQ(record->hostname, "lab-sensor.local");
  EXPECT_EQ(record->port, 8080);
  // The probed address, not the one the reply names.
  EXPECT_EQ(record->addresses, std::vector<asio::ip::address>{asio::ip::address(kLoopback)});

  // Query id 0 gives the reference query. Its first two bytes are the id, so only the other 31 of
  // the 33 bytes are compared.
  const auto expected = build_unicast_query(0).value();
  ASSERT_EQ(responder.query().size(), 33u);
  // Everything but the clock-made id is fixed.
  EXPECT_EQ(Bytes(responder.query().begin() + 2, responder.query().end()),
            Bytes(expected.begin() + 2, expected.end()));
}

TEST_F(Probe, SilenceEndsInNothing) {
  Responder responder(context, [](udp::socket&, const Bytes&, const udp::endpoint&) {});
  // With a 100 ms time-out and no reply the probe yields nothing, yet the 33-byte query still
  // reached the responder.
  EXPECT_FALSE(probe(responder.port(), std::chrono::milliseconds(100)).has_value());
  EXPECT_EQ(responder.query().size(), 33u);
}

// An abandoned sweep cancels its probes: a cancelled probe ends at once as
// silence instead of waiting out its time-out.
TEST_F(Probe, CancelledProbeEndsBeforeItsTimeOut) {
  Responder responder(context, [](udp::socket&, const Bytes&, const udp::endpoint&) {});
  asio::cancellation_signal cancel;
  std::optional<std::optional<service::ServiceRecord>> result;
  asio::co_spawn(
      context, detail::probe_address_at(kLoopback, responder.port(), std::chrono::hours(1)),
      asio::bind_cancellation_slot(
          cancel.slot(), [&](std::exception_ptr, std::optional<service::ServiceRecord> r) {
            result = std::move(r);
          }));
  // Once the query has arrived the probe waits in its receive.
  for (int i = 0; i < 100 && responder.query().empty(); ++i)
    context.run_one_for(std::chrono::milliseconds(100));
  // The completion has not run yet: the outer optional stays unset while the probe waits in its
  // one-hour receive.
  ASSERT_FALSE(result);
  // Terminal cancellation has to end the probe within the 5-second run below, and the empty inner
  // optional shows it ended as silence.
  cancel.emit(asio::cancellation_type::terminal);
  context.run_for(std::chrono::seconds(5));
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->has_value());
}

TEST_F(Probe, ClosedPortEndsInNothing) {
  std::uint16_t port = 0;
  {
    // A socket bound here and closed at the end of this block leaves a port number with nothing
    // listening on it.
    udp::socket taken(context, udp::endpoint(kLoopback, 0));
    port = taken.local_endpoint().port();
  }
  EXPECT_FALSE(probe(port, std::chrono::seconds(5)).has_value());
}

// The stranger sends two bytes from another source port before the real reply arrives, and the
// probe still returns the record, so datagrams from other ports are passed over.
TEST_F(Probe, DatagramsFromAnotherPortAreNotSeen) {
  const Bytes reply = recorded_reply();
  udp::socket stranger(context, udp::endpoint(kLoopback, 0));
  Responder responder(context, [&](udp::socket& s, const Bytes&, const udp::endpoint& from) {
    stranger.send_to(asio::buffer(Bytes{0xde, 0xad}), from);
    s.send_to(asio::buffer(reply), from);
  });
  const auto record = probe(responder.port(), std::chrono::seconds(5));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->name, "Lab Sensor");
}

// A 4-byte datagram from the probed port arrives before the valid reply and the probe yields
// nothing, so only the first datagram from that endpoint decides the result.
TEST_F(Probe, OnlyTheFirstDatagramCounts) {
  const Bytes reply = recorded_reply();
  Responder responder(context, [&](udp::socket& s, const Bytes&, const udp::endpoint& from) {
    s.send_to(asio::buffer(Bytes{0, 1, 2, 3}), from);
    s.send_to(asio::buffer(reply), from);
  });
  EXPECT_FALSE(probe(responder.port(), std::chrono::seconds(5)).has_value());
}

TEST_F(Probe, OversizedReplyIsCutToTheBuffer) {
  // A valid reply padded past the buffer: the platform hands on its first
  // 4096 bytes, which still hold the whole message.
  Bytes padded = recorded_reply();
  // Zero padding after the message makes the datagram 500 bytes longer than the reply buffer.
  padded.resize(REPLY_BUFFER_SIZE + 500, 0);
  Responder responder(context, [&](udp::socket& s, const Bytes&, const udp::endpoint& from) {
    s.send_to(asio::buffer(padded), from);
  });
  EXPECT_TRUE(probe(responder.port(), std::chrono::seconds(5)).has_value());
}

// The cases show that the id is the sub-second part of the time in nanoseconds, masked to its low
// 16 bits. Whole seconds drop out, so 1700000000 s + 65536 ns gives 0 and + 65537 ns gives 1. Both
// negative times shown give 0.
TEST(QueryId, IsTheLowBitsOfTheSubSecondNanoseconds) {
  using namespace std::chrono;
  using std::chrono::system_clock;
  struct Case {
    system_clock::duration since_epoch;
    std::uint16_t id;
  };
  const Case cases[] = {
      {nanoseconds(0), 0},
      {seconds(1) + nanoseconds(123456789), static_cast<std::uint16_t>(123456789 & 0xFFFF)},
      {seconds(1700000000) + nanoseconds(65536), 0},
      {seconds(1700000000) + nanoseconds(65537), 1},
      {seconds(3) + nanoseconds(999999999), static_cast<std::uint16_t>(999999999 & 0xFFFF)},
      {-nanoseconds(1), 0},
      {-seconds(5), 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(detail::query_id(system_clock::time_point(c.since_epoch)), c.id)
        << c.since_epoch.count();
}

}  // namespace
}  // namespace zf::mdns::unicast
