// Every message a page posts goes through the shell's message reader, the
// access check and then a command's argument reader: the program's own
// command table, and probes of every argument kind. Pages are the program's
// own, but what they pass on comes from the network (device names, release
// data): any text must end in one well-formed reply.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/managed_state.hpp"
#include "lib.hpp"
#include "shell/app.hpp"
#include "shell/headless.hpp"

namespace {

// Reads one argument of every kind the shell converts, and window options.
bool read_arguments(shell::Invoke& call) {
  if (call.command() == "options")
    return shell::run_sync(call, [](shell::Invoke& c) -> shell::Status {
      auto options = shell::window_options_from_json(c.args());
      if (!options) return shell::fail(options.error());
      return {};
    });
  if (call.command() != "probe") return false;
  return shell::run_sync(call, [](shell::Invoke& c) -> shell::Result<shell::Json> {
    shell::Json out = shell::Json::object();
    auto note = [&](const char* key, const auto& read) { out[key] = read ? "ok" : read.error(); };
    note("s", c.arg<std::string>("s"));
    note("b", c.arg<bool>("b"));
    note("u8", c.arg<std::uint8_t>("u8"));
    note("u32", c.arg<std::uint32_t>("u32"));
    note("u64", c.arg<std::uint64_t>("u64"));
    note("i32", c.arg<std::int32_t>("i32"));
    note("i64", c.arg<std::int64_t>("i64"));
    note("d", c.arg<double>("d"));
    note("j", c.optional_arg<shell::Json>("j"));
    note("o", c.optional_arg<std::string>("o"));
    note("onEvent", c.arg<shell::Channel>("onEvent"));
    return out;
  });
}

// The program's states, with a browser that never finds a daemon: a reset
// or a refresh then fails before any sweep could probe the network, and a
// watch ends at once.
void manage_program_states(shell::Builder& builder) {
  auto registry = std::make_shared<zf::service::ServiceRegistry>();
  builder.manage(std::make_shared<zf::commands::DiscoveryClient>(
      zf::mdns::MdnsClient(registry, [](zf::mdns::NoDaemon) -> zf::Result<zf::mdns::BrowserHandle> {
        return zf::fail("Daemon not running");
      })));
  builder.manage(registry)
      .manage(std::make_shared<zf::commands::GenerationCounter>(0))
      .manage(std::make_shared<zf::commands::ScanRange>());
}

struct Harness {
  std::shared_ptr<shell::headless::Backend> backend = std::make_shared<shell::headless::Backend>();
  std::optional<shell::App> app;
  shell::WindowOptions main;

  Harness() {
    shell::Context context;
    context.product_name = "Fuzz";
    context.version = "1.0.4";
    context.identifier = "com.zelto.finder.fuzz";
    main.label = "main";
    context.windows.push_back(main);
    for (const char* command :
         {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit",
          "plugin:event|emit_to", "plugin:window|inner_size", "plugin:window|is_visible",
          "plugin:app|version", "plugin:resources|close"}) {
      shell::GrantedCommand grant;
      grant.windows = {"main"};
      context.capability.allowed_commands[command].push_back(grant);
    }
    shell::Builder builder;
    manage_program_states(builder);
    builder.invoke_handler(
        [](shell::Invoke& call) { return read_arguments(call) || zf::invoke_handler(call); });
    auto built = builder.build(std::move(context), backend);
    if (!built) __builtin_trap();
    app.emplace(std::move(*built));
    if (!app->start()) __builtin_trap();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness harness;
  // close_window may have taken it.
  if (!harness.backend->window("main") && !harness.app->handle().create_window(harness.main))
    __builtin_trap();
  auto page = harness.backend->window("main")->headless_page();
  const std::string reply =
      page->call_text(std::string_view(reinterpret_cast<const char*>(data), size));
  // Exactly one reply, {"ok": ...} or {"err": "..."}.
  const shell::Json answer = shell::Json::parse(reply, nullptr, false);
  if (!answer.is_object() || answer.size() != 1) __builtin_trap();
  if (!answer.contains("ok") && !(answer.contains("err") && answer["err"].is_string()))
    __builtin_trap();
  harness.backend->loop().run_pending();
  return 0;
}
