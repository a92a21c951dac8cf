#pragma once
// One load of a document in a window's web view. Channel messages are queued
// under a lock in the order they come and handed to the page as one script,
// so order holds across threads. One such script is in the page at a time:
// what comes while the page is still busy with it goes in the next, so a busy
// page gets fewer, larger deliveries instead of a queue of small ones.
#include <gio/gio.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "shell/channel.hpp"
#include "shell/main_loop.hpp"

namespace shell::gtk {

class WebWindow;

class GtkPage : public Page, public std::enable_shared_from_this<GtkPage> {
 public:
  GtkPage(std::string window_label, std::string_view url, std::weak_ptr<WebWindow> window,
          MainLoop& loop);

  const std::string& window_label() const override { return label_; }
  bool own_content() const override { return own_content_; }
  bool alive() const override { return alive_.load(); }
  bool deliver(std::uint64_t channel, std::uint64_t index, std::string_view message) override;

  // The document unloaded or its window is gone; from the main thread.
  void unload() { alive_.store(false); }
  // Runs a script in this page if it is still the one loaded; main thread.
  void evaluate(const std::string& script);

 private:
  void flush();
  static void on_flushed(GObject* view, GAsyncResult* result, gpointer self);

  std::string label_;
  bool own_content_;
  std::weak_ptr<WebWindow> window_;
  MainLoop& loop_;
  std::atomic<bool> alive_{true};
  std::mutex lock_;
  std::string pending_;
  bool scheduled_ = false;  // a flush is posted, or a delivery is in the page
};

}  // namespace shell::gtk
