// The process entry: the desktop backend, then the library entry.
#include <cstdio>
#include <cstdlib>

#include "context/app_config.hpp"
#include "lib.hpp"
#include "shell/gtk.hpp"
#include "util/log.hpp"

int main() {
  return zf::run([]() -> std::shared_ptr<shell::Backend> {
    auto backend = shell::gtk::make_backend({
        .identifier = std::string(zf::generated::kIdentifier),
        // Logout, kill and a closed terminal leave like "quit" does.
        .on_exit_signal =
            [](std::string_view signal) {
              zf::log::info(zf::kLibLogTarget, "Quitting on {}", signal);
            },
    });
    if (!backend) {
      std::fprintf(stderr, "cannot start the desktop: %s\n", backend.error().c_str());
      std::exit(1);
    }
    return std::move(*backend);
  });
}
