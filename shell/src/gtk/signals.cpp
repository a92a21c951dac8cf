#include "gtk/signals.hpp"

#include <glib-unix.h>

#include <csignal>
#include <utility>

namespace shell::gtk {

namespace {

std::string_view signal_name(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    default:
      return "SIGHUP";
  }
}

}  // namespace

ExitSignals::ExitSignals(Loop& loop, std::function<void(std::string_view)> before_quit)
    : loop_(loop),
      before_quit_(std::move(before_quit)),
      sources_{{this, SIGTERM, 0}, {this, SIGINT, 0}, {this, SIGHUP, 0}} {
  for (Source& source : sources_)
    source.id = g_unix_signal_add(
        source.signal,
        [](gpointer data) -> gboolean {
          auto* s = static_cast<Source*>(data);
          return on_signal(s->owner, s->signal);
        },
        &source);
}

ExitSignals::~ExitSignals() {
  remove_sources();
}

void ExitSignals::remove_sources() {
  for (Source& source : sources_)
    if (source.id) g_source_remove(std::exchange(source.id, 0));
}

int ExitSignals::on_signal(void* data, int signal) {
  auto* self = static_cast<ExitSignals*>(data);
  // One signal starts the exit; with the sources gone GLib puts the default
  // actions back, so a second one ends a stuck exit at once.
  for (Source& source : self->sources_)
    if (source.signal == signal) source.id = 0;  // removed by the return below
  self->remove_sources();
  if (self->before_quit_) self->before_quit_(signal_name(signal));
  self->loop_.quit();
  return G_SOURCE_REMOVE;
}

}  // namespace shell::gtk
