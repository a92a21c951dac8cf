// The browser's streams: blocking and asynchronous receives with time-outs.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <thread>
#include <vector>

#include "mdns/browser.hpp"

namespace zf::mdns {
namespace {

using namespace std::chrono_literals;

TEST(Stream, ErrorTexts) {
  EXPECT_EQ(recv_error_text(RecvError::Timeout), "timed out waiting on a channel");
  EXPECT_EQ(recv_error_text(RecvError::Closed), "channel is empty and closed");
}

TEST(Stream, BlockingReceiveDrainsBeforeReportingClosed) {
  auto s = make_stream<int>();
  EXPECT_EQ(s->recv_timeout(10ms), std::unexpected(RecvError::Timeout));
  s->send(1);
  s->send(2);
  s->close();
  EXPECT_FALSE(s->send(3));
  EXPECT_EQ(s->recv_timeout(10ms), 1);
  EXPECT_EQ(s->recv_timeout(10ms), 2);
  EXPECT_EQ(s->recv_timeout(10ms), std::unexpected(RecvError::Closed));
}

TEST(Stream, BlockingReceiveWakesOnSendFromAnotherThread) {
  auto s = make_stream<int>();
  std::thread t([s] {
    std::this_thread::sleep_for(20ms);
    s->send(7);
  });
  EXPECT_EQ(s->recv_timeout(5s), 7);
  t.join();
}

TEST(Stream, FullStreamDropsTheNewValue) {
  auto s = make_stream<int>(1);
  EXPECT_TRUE(s->send(1));
  EXPECT_FALSE(s->send(2));
  EXPECT_EQ(s->recv_timeout(0ms), 1);
}

// Runs async receives on an io_context with two threads while another
// thread sends, closes, or stays silent.
std::vector<Stream<int>::Received> receive_async(std::shared_ptr<Stream<int>> s, int count,
                                                 std::chrono::milliseconds timeout) {
  asio::io_context io;
  std::vector<Stream<int>::Received> got;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (int i = 0; i < count; ++i)
          got.push_back(co_await s->async_recv(timeout, asio::use_awaitable));
        io.stop();  // a time-out timer of an answered wait may still be pending
      },
      asio::detached);
  std::thread helper([&] { io.run(); });
  io.run();
  helper.join();
  return got;
}

TEST(Stream, AsyncReceiveGetsValuesInOrderThenClosed) {
  auto s = make_stream<int>();
  std::thread sender([s] {
    for (int i = 0; i < 100; ++i) {
      s->send(i);
      if (i % 10 == 0) std::this_thread::sleep_for(1ms);
    }
    s->close();
  });
  auto got = receive_async(s, 101, 5s);
  sender.join();
  ASSERT_EQ(got.size(), 101u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[i], i);
  EXPECT_EQ(got[100], std::unexpected(RecvError::Closed));
}

TEST(Stream, AsyncReceiveTimesOutAndThenStillGetsLaterValues) {
  auto s = make_stream<int>();
  std::thread sender([s] {
    std::this_thread::sleep_for(150ms);
    s->send(5);
  });
  auto got = receive_async(s, 2, 50ms);
  sender.join();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], std::unexpected(RecvError::Timeout));
  // The second wait may time out too before the value comes; drain then.
  if (!got[1]) {
    EXPECT_EQ(s->recv_timeout(1s), 5);
  } else {
    EXPECT_EQ(got[1], 5);
  }
}

TEST(Stream, CloseWakesAPendingAsyncReceive) {
  auto s = make_stream<int>();
  std::thread closer([s] {
    std::this_thread::sleep_for(20ms);
    s->close();
  });
  auto got = receive_async(s, 1, 10s);
  closer.join();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], std::unexpected(RecvError::Closed));
}

}  // namespace
}  // namespace zf::mdns
