// A window with an embedded page that calls a native command and gets its
// reply; once the page has painted, a screenshot of the screen is saved and
// the program ends: 0 when the round trip worked.
//
//   zf_bridge_demo [screenshot.png]     (needs a display)
#include <glib.h>

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "shell/app.hpp"
#include "shell/gtk.hpp"
#include "zf_bridge_demo_assets.hpp"

namespace {

// The resident set of a process in MiB, from /proc; -1 when unknown.
double rss_mib(const std::string& pid) {
  std::ifstream status("/proc/" + pid + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      double kib = 0;
      status >> kib;
      return kib / 1024;
    }
    status.ignore(1 << 12, '\n');
  }
  return -1;
}

// Milliseconds since this process was exec'd (the kernel's start time, in
// clock ticks since boot).
long long ms_since_exec() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  double started = std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
  return static_cast<long long>((now.tv_sec + now.tv_nsec / 1e9 - started) * 1000);
}

// This process and its children (the web processes), for the report.
std::string memory_report() {
  std::ostringstream out;
  out << "resident memory: this process " << rss_mib("self") << " MiB";
  const std::string self = std::to_string(getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string pid, comm, state, ppid;
    if (!(stat >> pid >> comm >> state >> ppid) || ppid != self) continue;
    out << ", " << comm << " " << rss_mib(pid) << " MiB";
  }
  return out.str();
}

shell::Context demo_context() {
  shell::Context context;
  context.product_name = "Bridge demo";
  context.version = "1.0.0";
  context.identifier = "com.zelto.finder.demo";
  shell::WindowOptions window;
  window.label = "main";
  window.title = "Shell bridge demo";
  window.width = 640;
  window.height = 360;
  context.windows.push_back(window);
  context.security.csp = {{"default-src", "'self'"}, {"style-src", "'self' 'unsafe-inline'"}};
  context.assets = shell::AssetTable(zf_demo::site_assets());
  return context;
}

}  // namespace

int main(int argc, char** argv) {
  std::string screenshot = argc > 1 ? argv[1] : "";
  auto backend = shell::gtk::make_backend();
  if (!backend) {
    std::fprintf(stderr, "%s\n", backend.error().c_str());
    return 1;
  }
  shell::Builder builder;
  builder.invoke_handler([&](shell::Invoke& call) {
    if (call.command() == "greet") {
      return shell::run_async(call, [](shell::Invoke& c) -> shell::Result<shell::Json> {
        auto name = c.arg<std::string>("name");
        if (!name) return shell::fail(name.error());
        auto ticks = c.arg<shell::Channel>("ticks");
        if (!ticks) return shell::fail(ticks.error());
        for (int i = 1; i <= 3; ++i) ticks->send(i);
        return shell::Json("Hello, " + *name + ", from the native side");
      });
    }
    if (call.command() == "painted") {
      return shell::run_sync(call, [&](shell::Invoke& c) -> shell::Status {
        bool ok = c.args().value("reply", shell::Json()) == "Hello, Zelto, from the native side" &&
                  c.args().value("ticks", 0) == 3;
        std::printf("round trip %s; first paint %lld ms after exec\n%s\n", ok ? "ok" : "FAILED",
                    ms_since_exec(), memory_report().c_str());
        if (!screenshot.empty()) {
          std::string command = "import -window root " + screenshot;
          if (!g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, nullptr, nullptr))
            std::printf("no screenshot (ImageMagick's import is missing)\n");
        }
        c.app().exit(ok ? 0 : 1);
        return {};
      });
    }
    return false;
  });
  auto app = builder.build(demo_context(), *backend);
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 1;
  }
  // A page that never reports ends the demo as a failure.
  g_timeout_add_seconds(
      20,
      [](gpointer data) -> gboolean {
        std::fprintf(stderr, "the page did not answer in time\n");
        static_cast<shell::App*>(data)->handle().exit(2);
        return G_SOURCE_REMOVE;
      },
      &*app);
  return app->run({});
}
