#include "plugins/process.hpp"

#include "shell/posix_io.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace shell::process {
namespace {

constexpr const char* kSelf = "/proc/self/exe";

// Read before exit tears anything down; exec'd from an exit handler.
std::vector<std::string>& pending_arguments() {
  static std::vector<std::string> arguments;
  return arguments;
}

// After an update renamed a new file over the program, /proc/self/exe still
// names the old, deleted image: start the file now installed at that path.
std::string restart_target() {
  char link[PATH_MAX];
  const ssize_t n = ::readlink(kSelf, link, sizeof link - 1);
  if (n <= 0) return kSelf;
  std::string path(link, static_cast<std::size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  if (::access(path.c_str(), X_OK) != 0) return kSelf;
  return path;
}

void exec_pending() {
  (void)exec_self(pending_arguments());
}

}  // namespace

Result<std::vector<std::string>> own_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  if (!file) return fail("failed to read the process's arguments");
  std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    out.emplace_back(all, start, end - start);
    start = end + 1;
  }
  if (out.empty()) out.emplace_back(kSelf);
  return out;
}

Status exec_self(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char*>(kSelf));
  argv.push_back(nullptr);
  ::execv(restart_target().c_str(), argv.data());
  return fail("failed to restart: " + errno_text(errno));
}

Plugin plugin() {
  struct State {
    std::atomic<bool> requested{false};
    std::vector<Invoke> unanswered;  // held so that the call is never answered
  };
  auto state = std::make_shared<State>();
  Plugin out;
  out.name = std::string(kPluginName);
  out.invoke = [state](Invoke& call) -> bool {
    if (call.command() != "plugin:process|restart") return false;
    auto arguments = own_arguments();
    if (!arguments) {
      call.reject(arguments.error());
      return true;
    }
    pending_arguments() = std::move(*arguments);
    state->requested.store(true);
    state->unanswered.push_back(call);
    call.app().exit(0);
    return true;
  };
  out.on_run_event = [state](AppHandle&, const RunEvent& event) {
    // The exec waits until the process leaves, after every other exit hook
    // and the application's own exit callback have run.
    if (event.kind == RunEvent::Kind::exit && state->requested.load()) std::atexit(exec_pending);
  };
  return out;
}

}  // namespace shell::process
