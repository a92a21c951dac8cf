// The browser's streams: blocking and asynchronous receives with time-outs.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <memory>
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

TEST(Stream, MergedValuesFoldIntoQueuedOnesAndIgnoreTheCapacity) {
  auto s = make_stream<int>(2);
  auto same_tens = [](int& queued, int& v) {
    if (queued / 10 != v / 10) return false;
    queued = v;
    return true;
  };
  EXPECT_TRUE(s->send_merged(11, same_tens));
  EXPECT_TRUE(s->send_merged(21, same_tens));
  EXPECT_TRUE(s->send_merged(12, same_tens));  // folded, though the stream is full
  EXPECT_FALSE(s->send_merged(31, same_tens));
  s->close();
  EXPECT_FALSE(s->send_merged(22, same_tens));
  EXPECT_EQ(s->recv_timeout(0ms), 12);
  EXPECT_EQ(s->recv_timeout(0ms), 21);
  EXPECT_EQ(s->recv_timeout(0ms), std::unexpected(RecvError::Closed));
}

// A receive parked when the runtime stops must not keep itself and the
// stream alive: the waiting coroutine holds the stream.
TEST(Stream, AReceiveParkedWhenTheRuntimeStopsFreesTheStreamAndTheCoroutine) {
  std::weak_ptr<Stream<int>> weak;
  auto frame_alive = std::make_shared<int>(0);
  std::weak_ptr<int> frame_weak = frame_alive;
  {
    asio::io_context io;
    auto s = make_stream<int>();
    weak = s;
    asio::co_spawn(
        io,
        [s = std::move(s), guard = std::move(frame_alive)]() -> asio::awaitable<void> {
          while (true) (void)co_await s->async_recv(10s, asio::use_awaitable);
        },
        asio::detached);
    io.run_for(50ms);  // parked now, its time-out far away
    ASSERT_FALSE(weak.expired());
    io.stop();
  }
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(frame_weak.expired());
}

// The time-out of an answered receive fires after its stream is gone: the
// receive is not completed a second time.
TEST(Stream, AnAnsweredReceiveIsNotCompletedAgainWhenItsStreamIsGone) {
  asio::io_context io;
  int completions = 0;
  std::thread sender;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto s = make_stream<int>();
        sender = std::thread([weak = std::weak_ptr<Stream<int>>(s)] {
          std::this_thread::sleep_for(10ms);
          if (auto stream = weak.lock()) stream->send(1);
        });
        auto got = co_await s->async_recv(50ms, asio::use_awaitable);
        s.reset();
        if (got) ++completions;
      },
      asio::detached);
  io.run();  // also runs the time-out, 50 ms on
  sender.join();
  EXPECT_EQ(completions, 1);
}

// The coroutine that a receive resumes may drop the stream at once, on
// another thread, while the receive that completed it is still returning.
TEST(Stream, AReceiverMayFreeTheStreamAsSoonAsItResumes) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) threads.emplace_back([&] { io.run(); });
  std::atomic<int> done{0};
  constexpr int kRounds = 2000;
  for (int i = 0; i < kRounds; ++i) {
    auto s = make_stream<int>();
    if (i % 2 == 0) s->send(i);  // answered at once, or by a later send
    asio::co_spawn(
        io,
        [s, &done]() mutable -> asio::awaitable<void> {
          auto got = co_await s->async_recv(5s, asio::use_awaitable);
          s.reset();  // the last holder, as the pump is
          if (got) ++done;
        },
        asio::detached);
    if (i % 2 == 1) s->send(i);
  }
  while (done.load() < kRounds) std::this_thread::sleep_for(1ms);
  work.reset();
  io.stop();
  for (auto& t : threads) t.join();
  EXPECT_EQ(done.load(), kRounds);
}

}  // namespace
}  // namespace zf::mdns
