#pragma once
// SIGTERM, SIGINT and SIGHUP (logout, kill, a closed terminal) as a quit:
// GLib turns them into main-loop sources, so nothing runs in a signal handler
// and the usual exit path saves and flushes.
#include <functional>
#include <string_view>

#include "gtk/loop.hpp"

namespace shell::gtk {

class ExitSignals {
 public:
  // `before_quit` runs on the main thread with the signal's name ("SIGTERM").
  ExitSignals(Loop& loop, std::function<void(std::string_view)> before_quit);
  ~ExitSignals();
  ExitSignals(const ExitSignals&) = delete;
  ExitSignals& operator=(const ExitSignals&) = delete;

 private:
  static int on_signal(void* self, int signal);
  void remove_sources();

  Loop& loop_;
  std::function<void(std::string_view)> before_quit_;
  struct Source {
    ExitSignals* owner;
    int signal;
    unsigned id;
  };
  Source sources_[3];
};

}  // namespace shell::gtk
