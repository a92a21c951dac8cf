/*
 * Builds the application context at start-up from the compiled-in configuration and the asset
 * table, and converts it into what the shell takes. create_app_context runs the build on a
 * large-stack thread and turns any exception into a failure. It then hands the result to
 * context_or_exit, which ends the process on failure. to_shell_context consumes the context and
 * moves most of its members out.
 */
#include "context/app_context.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "context/app_config.hpp"
#include "context/capability.hpp"
#include "context/large_stack.hpp"
#include "context/window_icon.hpp"

namespace zf {

Result<AppContext> build_app_context(shell::AssetTable assets) {
  auto configuration = build_configuration();
  if (!configuration) return fail(configuration.error());

  AppContext context;
  context.configuration = std::move(*configuration);
  context.assets = std::move(assets);
  context.default_window_icon = load_default_window_icon();

  // A configured version that the shell's parser rejects fails the whole build, and the message
  // quotes the text as configured.
  auto version = shell::parse_version(context.configuration.version);
  if (!version) return fail("invalid version '" + context.configuration.version + "'");
  context.package_info = AppPackageInfo{
      .name = context.configuration.product_name,
      .version = std::move(*version),
      .authors = std::string(generated::kPackageAuthors),
      .description = std::string(generated::kPackageDescription),
      .package_name = std::string(generated::kPackageName),
  };
  context.capability = build_capability();
  return context;
}

Result<AppContext> app_context(shell::AssetTable assets) {
  return build_app_context(std::move(assets));
}

AppContext context_or_exit(Result<AppContext> built) {
  if (!built) {
    std::fprintf(stderr, "failed to build the application context: %s\n", built.error().c_str());
    std::fflush(stderr);
    // Exit status 101 marks a build that failed after the thread ran.
    std::exit(101);
  }
  return std::move(*built);
}

AppContext create_app_context(shell::AssetTable assets) {
  // This stays empty until the body runs. It is read only after run_on_large_stack returns, by
  // which time the thread has been joined.
  std::optional<Result<AppContext>> built;
  auto started = run_on_large_stack([&] {
    try {
      // Every exception is caught inside the body, because it runs on another thread and one
      // leaving it would never reach this caller.
      built = app_context(std::move(assets));
    } catch (const std::exception& error) {
      built = fail(error.what());
    } catch (...) {
      built = fail("unknown failure");
    }
  });
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    std::fflush(stderr);
    // A thread that never started leaves `built` empty, so the process aborts rather than read it.
    std::abort();
  }
  return context_or_exit(std::move(*built));
}

shell::Context to_shell_context(AppContext context) {
  auto& config = context.configuration;
  shell::Context out;
  out.product_name = std::move(config.product_name);
  // The shell reports the package's version, which is the configured one.
  out.version = shell::to_string(context.package_info.version);
  out.identifier = std::move(config.identifier);
  out.package_name = context.package_info.package_name;
  out.windows = std::move(config.windows);
  out.security = std::move(config.security);
  out.plugin_config = std::move(config.plugins);
  out.assets = std::move(context.assets);
  out.default_window_icon = std::move(context.default_window_icon);
  out.capability = std::move(context.capability);
  return out;
}

}  // namespace zf
