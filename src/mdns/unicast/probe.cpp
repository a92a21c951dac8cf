#include "mdns/unicast/probe.hpp"

#include <array>
#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <tuple>

#include "mdns/unicast/codec.hpp"

namespace zf::mdns::unicast {
namespace {

// Errors come back as values: a refused or failed receive ends the probe at
// once instead of waiting for the timer.
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

struct Exchange {
  explicit Exchange(const asio::any_io_executor& executor) : socket(executor), timer(executor) {}
  asio::ip::udp::socket socket;
  asio::steady_timer timer;
  std::array<std::uint8_t, REPLY_BUFFER_SIZE> reply{};
};

}  // namespace

asio::awaitable<std::optional<service::ServiceRecord>> probe_address(
    asio::ip::address_v4 target, std::chrono::milliseconds timeout) {
  return detail::probe_address_at(target, MDNS_PORT, timeout);
}

namespace detail {

std::uint16_t query_id(std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  if (since_epoch < std::chrono::system_clock::duration::zero()) return 0;
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return static_cast<std::uint16_t>((nanos % 1'000'000'000) & 0xFFFF);
}

asio::awaitable<std::optional<service::ServiceRecord>> probe_address_at(
    asio::ip::address_v4 target, std::uint16_t port, std::chrono::milliseconds timeout) {
  const auto executor = co_await asio::this_coro::executor;
  // One allocation for the socket, its timer and the zero-filled reply
  // buffer; the timer's handler keeps it alive until it has run.
  auto exchange = std::make_shared<Exchange>(executor);
  auto& socket = exchange->socket;
  asio::error_code ec;
  socket.open(asio::ip::udp::v4(), ec);
  if (ec) co_return std::nullopt;
  socket.bind({asio::ip::address_v4::any(), 0}, ec);
  if (ec) co_return std::nullopt;
  // Connected, so only datagrams from the target's port reach us.
  socket.connect({target, port}, ec);
  if (ec) co_return std::nullopt;

  const auto query = build_unicast_query(query_id(std::chrono::system_clock::now()));
  if (!query) co_return std::nullopt;
  // A datagram socket takes the send at once; only a full buffer waits.
  socket.non_blocking(true, ec);
  if (ec) co_return std::nullopt;
  socket.send(asio::buffer(*query), 0, ec);
  if (ec == asio::error::would_block) {
    std::tie(ec, std::ignore) = co_await socket.async_send(asio::buffer(*query), kAsTuple);
  }
  if (ec) co_return std::nullopt;

  // The time-out covers the receive only; when it strikes, the receive is
  // cancelled and ends as silence.
  exchange->timer.expires_after(timeout);
  exchange->timer.async_wait([exchange](asio::error_code error) {
    if (!error) exchange->socket.cancel();
  });
  const auto [receive_error, received] =
      co_await socket.async_receive(asio::buffer(exchange->reply), kAsTuple);
  exchange->timer.cancel();
  if (receive_error) co_return std::nullopt;
  co_return parse_unicast_response(std::span<const std::uint8_t>(exchange->reply.data(), received),
                                   asio::ip::address(target));
}

}  // namespace detail
}  // namespace zf::mdns::unicast
