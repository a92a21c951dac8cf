#pragma once
// The application context: everything compiled into the program that the
// shell needs, built once at start-up and read-only afterwards.
#include <optional>
#include <string>

#include "context/configuration.hpp"
#include "shell/access.hpp"
#include "shell/app.hpp"
#include "shell/assets.hpp"
#include "shell/semver.hpp"
#include "util/result.hpp"

namespace zf {

struct AppPackageInfo {
  std::string name;
  shell::Version version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppContext {
  AppConfiguration configuration;
  shell::AssetTable assets;
  std::optional<shell::Image> default_window_icon;
  AppPackageInfo package_info;
  shell::ResolvedCapability capability;
};

// Builds every member and moves the asset table in. Fails only when a
// compiled-in text (development URL, version) does not parse.
Result<AppContext> build_app_context(shell::AssetTable assets);

// The body run on the context thread.
Result<AppContext> app_context(shell::AssetTable assets);

// Start-up glue: runs app_context on a thread with an 8 MiB stack and
// waits. A failed build writes a message to standard error and ends the
// process with exit status 101; a thread that can't start aborts it.
AppContext create_app_context(shell::AssetTable assets);

// The context, or the message and exit status 101.
AppContext context_or_exit(Result<AppContext> built);

// What the shell's builder takes.
shell::Context to_shell_context(AppContext context);

}  // namespace zf
