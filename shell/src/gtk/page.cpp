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
    if (batch.empty() || !alive_.load()) {
      scheduled_ = false;
      return;
    }
  }
  // The page answers once it has run the batch; until then deliveries wait.
  auto self = std::make_unique<std::shared_ptr<GtkPage>>(shared_from_this());
  auto window = window_.lock();
  if (window && window->evaluate_in(*this, batch, on_flushed, self.get())) {
    (void)self.release();
    return;
  }
  std::lock_guard guard(lock_);
  scheduled_ = false;
}

void GtkPage::on_flushed(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<GtkPage>> self(static_cast<std::shared_ptr<GtkPage>*>(data));
  // An error (a script that threw past its guard, a page gone) ends the wait too.
  if (auto* value =
          webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
    g_object_unref(value);
  (*self)->flush();
}

void GtkPage::evaluate(const std::string& script) {
  if (!alive_.load() || script.empty()) return;
  if (auto window = window_.lock()) window->evaluate_in(*this, script);
}

}  // namespace shell::gtk
