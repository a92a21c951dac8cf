#pragma once
// A browser that the test drives: it records what the client asks of it, and
// the test feeds events into the streams it handed out.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mdns/browser.hpp"

namespace zf::test {

enum class ShutdownAnswer { Shutdown, Running, Never, CloseStream };

struct FakeBrowserWorld {
  // What the next browser does.
  std::optional<std::string> create_error;  // unless the browser may wait for a daemon
  std::optional<std::string> browse_error;
  std::optional<std::string> shutdown_error;
  ShutdownAnswer answer = ShutdownAnswer::Shutdown;

  // What happened.
  std::atomic<int> created{0};
  std::atomic<int> created_waiting{0};  // of those, made to wait for a daemon
  std::atomic<int> shutdown_requests{0};
  std::atomic<int> released_unasked{0};  // dropped without a shutdown request
  std::atomic<int> dropped{0};
  std::vector<std::string> browsed_types;
  std::vector<mdns::EventStream> streams;
  std::vector<mdns::StatusStream> unanswered;  // kept open: "Never"

  mdns::EventStream stream(std::size_t i = 0) {
    std::lock_guard lock(mutex);
    return streams.at(i);
  }
  std::mutex mutex;
};

class FakeBrowser final : public mdns::ServiceBrowser {
 public:
  explicit FakeBrowser(std::shared_ptr<FakeBrowserWorld> w) : world_(std::move(w)) {}
  ~FakeBrowser() override {
    if (!shut_down_) ++world_->released_unasked;
    ++world_->dropped;
  }

  Result<mdns::EventStream> browse(std::string_view type) override {
    std::lock_guard lock(world_->mutex);
    world_->browsed_types.emplace_back(type);
    if (world_->browse_error) return fail(*world_->browse_error);
    auto s = mdns::make_stream<mdns::BrowseEvent>();
    world_->streams.push_back(s);
    return s;
  }

  Result<mdns::StatusStream> shutdown() override {
    shut_down_ = true;
    ++world_->shutdown_requests;
    if (world_->shutdown_error) return fail(*world_->shutdown_error);
    auto s = mdns::make_stream<mdns::DaemonStatus>();
    switch (world_->answer) {
      case ShutdownAnswer::Shutdown:
        s->send(mdns::DaemonStatus::Shutdown);
        break;
      case ShutdownAnswer::Running:
        s->send(mdns::DaemonStatus::Running);
        break;
      case ShutdownAnswer::Never: {
        std::lock_guard lock(world_->mutex);
        world_->unanswered.push_back(s);
        break;
      }
      case ShutdownAnswer::CloseStream:
        s->close();
        break;
    }
    return s;
  }

 private:
  std::shared_ptr<FakeBrowserWorld> world_;
  bool shut_down_ = false;
};

inline mdns::BrowserFactory fake_factory(std::shared_ptr<FakeBrowserWorld> world) {
  return [world](mdns::NoDaemon no_daemon) -> Result<mdns::BrowserHandle> {
    const bool wait = no_daemon == mdns::NoDaemon::Wait;
    if (world->create_error && !wait) return fail(*world->create_error);
    ++world->created;
    if (wait) ++world->created_waiting;
    return std::make_unique<FakeBrowser>(world);
  };
}

}  // namespace zf::test
