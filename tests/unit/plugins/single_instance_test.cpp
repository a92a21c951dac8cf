#include "plugins/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/scratch.hpp"

namespace {

namespace si = shell::single_instance;

// The test thread plays the main thread: posted jobs wait here until run.
class MainQueue {
 public:
  si::Post post() {
    return [this](std::function<void()> job) {
      std::lock_guard guard(lock_);
      jobs_.push_back(std::move(job));
      wake_.notify_all();
    };
  }
  // Runs one job on the calling thread; false when none came in time.
  bool run_one(std::chrono::seconds timeout = std::chrono::seconds(5)) {
    std::unique_lock guard(lock_);
    if (!wake_.wait_for(guard, timeout, [&] { return !jobs_.empty(); })) return false;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    guard.unlock();
    job();
    return true;
  }
  bool empty() {
    std::lock_guard guard(lock_);
    return jobs_.empty();
  }

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
};

class SingleInstance : public ::testing::Test {
 protected:
  si::Options first_options() {
    si::Options options;
    options.identifier = identifier;
    options.launch = {{"first"}, "/"};
    options.dir = dir;
    options.post = queue.post();
    options.on_second_instance = [this](si::Launch launch) {
      received.push_back(std::move(launch));
      callback_thread = std::this_thread::get_id();
    };
    return options;
  }

  // A second process launches: it returns 0 exactly when it handed over.
  int second_launch(si::Launch launch) {
    pid_t child = ::fork();
    if (child == 0) {
      si::Options options;
      options.identifier = identifier;
      options.launch = std::move(launch);
      options.dir = dir;
      auto acquired = si::acquire(std::move(options));
      ::_exit(acquired && !*acquired ? 0 : 1);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string identifier = "com.zelto.finder.test";
  zf::test::TempDir scratch;
  std::filesystem::path dir = scratch.path();
  MainQueue queue;
  std::vector<si::Launch> received;
  std::thread::id callback_thread;
};

TEST_F(SingleInstance, ASecondLaunchHandsOverItsArgumentsAndWorkingDirectory) {
  auto first = si::acquire(first_options());
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(*first);
  EXPECT_EQ((*first)->socket_path(), dir / (identifier + ".sock"));

  EXPECT_EQ(second_launch({{"/usr/bin/zelto-finder", "--x", "ü"}, "/home/someone/work"}), 0);
  ASSERT_TRUE(queue.run_one());
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].args, (std::vector<std::string>{"/usr/bin/zelto-finder", "--x", "ü"}));
  EXPECT_EQ(received[0].cwd, "/home/someone/work");
  EXPECT_EQ(callback_thread, std::this_thread::get_id());

  // And again: the listener keeps listening.
  EXPECT_EQ(second_launch({{"again"}, "/tmp"}), 0);
  ASSERT_TRUE(queue.run_one());
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].args, std::vector<std::string>{"again"});
}

TEST_F(SingleInstance, TheSocketIsPrivateAndGoneWithTheInstance) {
  auto first = si::acquire(first_options());
  ASSERT_TRUE(first && *first);
  const auto path = (*first)->socket_path();
  struct stat info {};
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  first->reset();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
  // With nobody listening, the next launch becomes the first.
  auto next = si::acquire(first_options());
  ASSERT_TRUE(next && *next);
}

// The listening thread can hold the last reference to the application
// while it hands a launch over; the instance then goes on that thread.
TEST_F(SingleInstance, AnInstanceMayBeDestroyedByItsOwnHandOver) {
  auto held = std::make_shared<std::unique_ptr<si::Instance>>();
  std::mutex lock;
  std::condition_variable gone_cv;
  bool gone = false;
  auto options = first_options();
  // The hand-over reaches the listener through a socket, which
  // ThreadSanitizer does not see as ordering: the lock says that the
  // instance was handed to `held` before the listener takes it.
  options.post = [&, held](std::function<void()>) {
    std::unique_ptr<si::Instance> last;
    {
      std::lock_guard guard(lock);
      last = std::move(*held);
    }
    last.reset();
    std::lock_guard guard(lock);
    gone = true;
    gone_cv.notify_all();
  };
  auto first = si::acquire(std::move(options));
  ASSERT_TRUE(first && *first);
  const auto path = (*first)->socket_path();
  {
    std::lock_guard guard(lock);
    *held = std::move(*first);
  }

  EXPECT_EQ(second_launch({{"last"}, "/"}), 0);
  std::unique_lock guard(lock);
  ASSERT_TRUE(gone_cv.wait_for(guard, std::chrono::seconds(5), [&] { return gone; }));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
  guard.unlock();
  // Nobody listens any more: the next launch becomes the first.
  auto next = si::acquire(first_options());
  ASSERT_TRUE(next && *next);
}

TEST_F(SingleInstance, AStaleSocketIsReplaced) {
  const auto path = dir / (identifier + ".sock");
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);  // bound, never listened: what a crashed instance leaves
  }
  ASSERT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path)));
  auto first = si::acquire(first_options());
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(*first);
  EXPECT_EQ(second_launch({{"late"}, "/"}), 0);
  ASSERT_TRUE(queue.run_one());
  EXPECT_EQ(received.at(0).args, std::vector<std::string>{"late"});
}

TEST_F(SingleInstance, SomethingElseAtTheSocketPathIsNotRemoved) {
  const auto path = dir / (identifier + ".sock");
  { std::ofstream(path) << "precious"; }
  auto first = si::acquire(first_options());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), path.string() + " is not a socket");
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

TEST_F(SingleInstance, AMalformedHandOverIsDropped) {
  auto first = si::acquire(first_options());
  ASSERT_TRUE(first && *first);
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, (*first)->socket_path().c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string junk = R"({"args": "not a list", "cwd": 1})";
  ASSERT_EQ(::send(fd, junk.data(), junk.size(), 0), static_cast<ssize_t>(junk.size()));
  ::shutdown(fd, SHUT_WR);
  char ack = 0;
  EXPECT_EQ(::recv(fd, &ack, 1, 0), 0);  // closed without an answer
  ::close(fd);
  EXPECT_FALSE(queue.run_one(std::chrono::seconds(1)));
  EXPECT_TRUE(received.empty());
}

TEST_F(SingleInstance, APeerThatTricklesHoldsUpNoLaunchAndIsDropped) {
  auto first = si::acquire(first_options());
  ASSERT_TRUE(first && *first);
  int slow = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, (*first)->socket_path().c_str());
  ASSERT_EQ(::connect(slow, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // One byte of a plausible message every 100 ms, never finished.
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    const std::string text = R"({"args":["slow"],"cwd":"/")";
    for (std::size_t i = 0; !stop && i < 1000; ++i) {
      if (::send(slow, &text[i % text.size()], 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  // The real launch is taken over while the slow peer still sends: it does
  // not end up running as a second instance.
  EXPECT_EQ(second_launch({{"real"}, "/"}), 0);
  ASSERT_TRUE(queue.run_one());
  EXPECT_EQ(received.at(0).args, std::vector<std::string>{"real"});

  // The slow peer is dropped at its deadline, without an answer.
  timeval limit{10, 0};
  ::setsockopt(slow, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char ack = 0;
  EXPECT_EQ(::recv(slow, &ack, 1, 0), 0);
  stop = true;
  trickle.join();
  ::close(slow);
  EXPECT_EQ(received.size(), 1u);
}

TEST(SingleInstancePeer, OnlyTheSameUserPasses) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_EQ(si::peer_uid(pair[0]), ::geteuid());
  EXPECT_TRUE(si::peer_allowed(pair[0], ::geteuid()));
  EXPECT_FALSE(si::peer_allowed(pair[0], ::geteuid() + 1));
  ::close(pair[0]);
  ::close(pair[1]);

  // Not a socket: no peer, refused.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  EXPECT_FALSE(si::peer_uid(pipe_fds[0]));
  EXPECT_FALSE(si::peer_allowed(pipe_fds[0], ::geteuid()));
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

class SocketDir : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove_all(fallback()); }
  std::filesystem::path fallback() const {
    return std::filesystem::path("/tmp") / (identifier + "-" + std::to_string(::geteuid()));
  }
  zf::test::TempDir scratch;
  std::filesystem::path runtime = scratch.path();
  zf::test::ScopedEnv env{"XDG_RUNTIME_DIR", runtime.c_str()};
  std::string identifier = "com.zelto.finder.test-" + std::to_string(::getpid());
};

TEST_F(SocketDir, UsesAPrivateRuntimeDirElseAPrivateFolderUnderTmp) {
  EXPECT_EQ(si::socket_dir(identifier), runtime);

  // A runtime dir others can enter, a relative one, or none: the fallback.
  ::chmod(runtime.c_str(), 0755);
  for (const char* value : {runtime.c_str(), "relative/dir", static_cast<const char*>(nullptr)}) {
    env.set(value);
    auto dir = si::socket_dir(identifier);
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, fallback());
    struct stat info {};
    ASSERT_EQ(::lstat(dir->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }
}

TEST_F(SocketDir, AFallbackFolderOthersCanEnterIsRefused) {
  env.set(nullptr);
  ASSERT_EQ(::mkdir(fallback().c_str(), 0700), 0);
  ::chmod(fallback().c_str(), 0777);
  auto dir = si::socket_dir(identifier);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), fallback().string() + " is not a private folder of this user");
}

}  // namespace
