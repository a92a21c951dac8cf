#include "gtk/page.hpp"

#include "gtk/window.hpp"
#include "shell/origin.hpp"

namespace shell::gtk {

GtkPage::GtkPage(std::string window_label, std::string_view url, std::weak_ptr<WebWindow> window,
                 MainLoop& loop)
    : label_(std::move(window_label)),
      own_content_(is_app_url(url)),
      window_(std::move(window)),
      loop_(loop) {}

bool GtkPage::deliver(std::uint64_t channel, std::uint64_t index, std::string_view message) {
  if (!alive_.load()) return false;
  // One failing callback must not cost the page the messages batched after it.
  std::string script =
      "try { " + channel_script(channel, index, message) + "; } catch (e) { console.error(e); }\n";
  bool schedule = false;
  {
    std::lock_guard guard(lock_);
    pending_ += script;
    schedule = !scheduled_;
    scheduled_ = true;
  }
  if (schedule) loop_.post([self = shared_from_this()] { self->flush(); });
  return true;
}

void GtkPage::flush() {
  std::string batch;
  {
    std::lock_guard guard(lock_);
    batch.swap(pending_);
    scheduled_ = false;
  }
  evaluate(batch);
}

void GtkPage::evaluate(const std::string& script) {
  if (!alive_.load() || script.empty()) return;
  if (auto window = window_.lock()) window->evaluate_in(*this, script);
}

}  // namespace shell::gtk
